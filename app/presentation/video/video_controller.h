#pragma once

#include "app/services/playback/stream_seeking.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace parvolan {

// One video player as the players and pages see it: its state in one notifier (`changed`) and
// the few operations they call. The page that opens a video makes it and decides when it
// goes; the cinema chrome and the floating window only listen and ask. Times in milliseconds.
class VideoController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that opens the video")
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(bool initialised READ initialised NOTIFY changed)
    Q_PROPERTY(double length READ lengthMs NOTIFY changed)
    Q_PROPERTY(double position READ positionMs NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(bool looping READ looping NOTIFY changed)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY changed)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The surface that draws the picture now: every surface that shows this player attaches
    // itself, the last one wins, so the picture moves between the page and the floating
    // window without the player stopping.
    Q_PROPERTY(QObject* surface READ surface NOTIFY surfaceChanged)

public:
    explicit VideoController(QString path, QObject* parent = nullptr);

    const QString& path() const { return m_path; }
    virtual bool initialised() const = 0;
    // 0 while unknown.
    virtual qint64 length() const = 0;
    virtual qint64 position() const = 0;
    virtual bool playing() const = 0;
    virtual bool buffering() const = 0;
    virtual bool looping() const = 0;
    virtual double volume() const = 0;
    virtual double speed() const = 0;
    // Empty while unknown.
    virtual QSize pictureSize() const = 0;
    virtual QString error() const = 0;
    // Width ÷ height, 0 while the size is unknown.
    double aspectRatio() const;
    double lengthMs() const { return double(length()); }
    double positionMs() const { return double(position()); }
    // Whether the player reached its end.
    bool atEnd() const { return length() > 0 && position() >= length(); }

    Q_INVOKABLE virtual void play() = 0;
    Q_INVOKABLE virtual void pause() = 0;
    // Moves to `ms`; `seekFinished(ms)` follows once the player is there.
    Q_INVOKABLE virtual void seek(qint64 ms) = 0;
    Q_INVOKABLE virtual void setSpeed(double speed) = 0;
    Q_INVOKABLE virtual void setVolume(double volume) = 0;
    Q_INVOKABLE virtual void setLooping(bool looping) = 0;

    QObject* surface() const { return m_surface; }
    // `output` is the QML VideoOutput that draws the picture from now on; null detaches `from`.
    Q_INVOKABLE void attachSurface(QObject* output);
    Q_INVOKABLE void detachSurface(QObject* output);
    // Detaches `output` and deletes it at once, while it still lies in its window
    // (VelkVideoSurface says why).
    Q_INVOKABLE void releaseSurface(QObject* output);

    // Set once a resume point follows this player, so a second follower is never added.
    bool resumeFollowed() const { return m_resumeFollowed; }
    void setResumeFollowed() { m_resumeFollowed = true; }

signals:
    void changed();
    void seekFinished(qint64 ms);
    void surfaceChanged();

protected:
    virtual void outputChanged(QObject* output) = 0;

private:
    QString m_path;
    QPointer<QObject> m_surface;
    bool m_resumeFollowed = false;
};

// The real player: Qt Multimedia over the file or a loopback stream address.
class MediaVideoController final : public VideoController {
    Q_OBJECT
    QML_ANONYMOUS
public:
    // `source` is a file URL or the stream proxy's loopback address; `path` is the file's path
    // as the viewer knows it. Loading starts at once; `initialised` follows, or `error`.
    MediaVideoController(QString path, const QUrl& source, QObject* parent = nullptr);
    ~MediaVideoController() override;

    bool initialised() const override { return m_initialised; }
    qint64 length() const override;
    qint64 position() const override;
    bool playing() const override;
    bool buffering() const override;
    bool looping() const override;
    double volume() const override;
    double speed() const override;
    QSize pictureSize() const override;
    QString error() const override { return m_error; }

    void play() override;
    void pause() override;
    void seek(qint64 ms) override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;
    void setLooping(bool looping) override;

protected:
    void outputChanged(QObject* output) override;

private:
    void statusChanged();
    void sinkSizeChanged();

    QMediaPlayer* m_player;
    // Null on a machine with no sound output.
    QAudioOutput* m_audio = nullptr;
    double m_volume = 1.0;
    QSize m_sinkSize;
    bool m_initialised = false;
    QString m_error;
    PlayerStartPlace* m_startPlace;
};

} // namespace parvolan
