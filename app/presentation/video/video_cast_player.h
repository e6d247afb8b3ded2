#pragma once

#include "app/services/cast/cast_local_player.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class VideoController;

// A video controller as a running cast steers it: paused while the receiver plays, kept in step
// when picture and sound are split, and taking over where the receiver stopped. When it goes
// with its viewer it says so first, so the cast lets go of the player (or ends, when the player
// carried half of the media).
class VideoCastAdapter : public CastLocalPlayer {
    Q_OBJECT
public:
    using CastLocalPlayer::CastLocalPlayer;
    ~VideoCastAdapter() override;

    void setController(VideoController* controller);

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

private:
    QPointer<VideoController> m_controller;
    QMetaObject::Connection m_changed;
};

// The viewer's video page hands `player` (its controller as a cast steers it) to the cast
// sheet and the cast overlay; made in QML beside the page's controller.
class VideoCastPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VideoController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QObject* player READ player CONSTANT)

public:
    explicit VideoCastPlayer(QObject* parent = nullptr);

    VideoController* controller() const { return m_controller; }
    void setController(VideoController* controller);
    QObject* player() const { return m_adapter; }

signals:
    void controllerChanged();

private:
    QPointer<VideoController> m_controller;
    VideoCastAdapter* m_adapter;
};

} // namespace parvolan
