/*
 * Declares the Qt Multimedia player that callers hold as a MediaPlayer, made by factory() for one
 * source. It is opened with initialize() and ended with dispose(), after which play, pause and
 * seek do nothing.
 */
#pragma once

#include "app/services/playback/media_player.h"
#include "app/services/playback/stream_seeking.h"
#include "toolkit/completer.h"

#include <QUrl>

class QAudioOutput;
class QMediaPlayer;

namespace parvolan {

// A medium played by Qt Multimedia (in the program its GStreamer backend, which the window's
// picture sinks load first) to the default audio output.
class QtMediaPlayer : public MediaPlayer {
    Q_OBJECT
public:
    explicit QtMediaPlayer(QUrl source, QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    static MediaPlayerFactory factory();

    Task<void> initialize() override;
    bool initialized() const override { return m_initialized; }
    void play() override;
    void pause() override;
    void seekTo(Duration position) override;
    Duration position() const override;
    Duration duration() const override;
    bool playing() const override;
    bool buffering() const override;
    bool completed() const override { return m_completed; }
    bool hasError() const override { return !m_error.isEmpty(); }
    QString errorText() const override { return m_error; }
    bool looping() const override;
    void setLooping(bool looping) override;
    double volume() const override;
    void setVolume(double volume) override;
    double speed() const override;
    void setSpeed(double speed) override;
    void dispose() override;

private:
    void statusChanged();
    void failed(const QString& why);

    QUrl m_source;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    // Built from m_player in the constructor's initialiser list, so it must stay declared after
    // it: members are initialised in the order of declaration.
    PlayerStartPlace* m_startPlace;
    toolkit::Completer<void> m_ready;
    // Set by the first usable status and not reset by a later error or by dispose(), so hasError()
    // has to be asked as well.
    bool m_initialized = false;
    bool m_completed = false;
    bool m_disposed = false;
    QString m_error;
};

} // namespace parvolan
