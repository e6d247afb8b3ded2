#pragma once

#include "app/services/cast/cast_local_player.h"

#include <QPointer>

namespace parvolan {

class MusicPlayer;

// The music player as a running cast steers it: the track it plays starts there from where it
// was here, waits here while it plays there, and plays on here from where the receiver stopped.
// It lives as long as the music player, which outlives every page that shows it.
class MusicCastPlayer : public CastLocalPlayer {
    Q_OBJECT
public:
    explicit MusicCastPlayer(MusicPlayer* music, QObject* parent = nullptr);

    bool initialised() const override;
    Millis position() const override;
    std::optional<Millis> duration() const override;
    bool playing() const override;
    void play() override;
    void pause() override;
    void seek(Millis position) override;
    void setSpeed(double speed) override;
    double speed() const override;
    void setVolume(double volume) override;
    bool buffering() const override;
    bool failed() const override;
    QString mediaPath() const override;
    QString mediaTitle() const override;

private:
    QPointer<MusicPlayer> m_music;
};

} // namespace parvolan
