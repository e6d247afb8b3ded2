#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/video/video_controller.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

// The one floating video of the program: the player a viewer handed over when it closed while
// its video played, kept playing in a small window above every page until a viewer takes it
// back or the window closes. A player is in exactly one place: in a viewer, floating, or handed
// back to a viewer that has not taken it yet; what leaves all of them is paused and dropped.
class VelkVideoPip : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(parvolan::VideoController* controller READ controller NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString surfaceKey READ surfaceKey NOTIFY changed)
    // Where the picture was in the viewer at the hand-off (the window grows out of it); invalid when unknown.
    Q_PROPERTY(QRectF viewerRect READ viewerRect NOTIFY changed)

public:
    // How long a player handed back stays for its viewer before it is dropped.
    static constexpr int kHandBackMs = 2000;

    struct Hooks {
        std::function<std::unique_ptr<KitTimer>()> timers;
        // Gives the speaker to video: pauses the music and stops a track still loading from
        // starting by itself. Unset while no music plays in this program.
        std::function<void()> takeSpeaker;
    };

    // No default argument: QML would make its own instead of asking `create` for the run's one.
    explicit VelkVideoPip(QObject* parent);
    VelkVideoPip(Hooks hooks, QObject* parent = nullptr);
    ~VelkVideoPip() override;
    static VelkVideoPip* create(QQmlEngine* engine, QJSEngine* script);

    VideoController* controller() const { return m_controller; }
    const QString& path() const { return m_path; }
    const QString& surfaceKey() const { return m_surfaceKey; }
    QRectF viewerRect() const { return m_viewerRect; }
    bool handBackPending() const { return bool(m_handBack.controller); }

    void setTakeSpeaker(std::function<void()> takeSpeaker) { m_hooks.takeSpeaker = std::move(takeSpeaker); }

    // A closing viewer hands over its playing `controller` for `path`; the pip owns it from now on.
    // A player that floated before is dropped.
    void show(VideoController* controller, const QString& path, QRectF viewerRect, const QString& surfaceKey);
    // A viewer opening `path` takes its player back (handed back or floating): the caller owns
    // it from now on. Opening another video closes the floating one; null when there is none.
    VideoController* take(const QString& path);
    // Makes the floating player of `path` ready for the viewer about to open and answers the
    // surface key the picture used; empty when another video or none floats.
    Q_INVOKABLE QString handBack(const QString& path);
    // Pauses the floating video and drops it.
    Q_INVOKABLE void close();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void takeSpeaker();

signals:
    void changed();

private:
    void release(VideoController* controller);
    struct HandBack {
        QPointer<VideoController> controller;
        QString surfaceKey;
        QString path;
    };

    Hooks m_hooks;
    QPointer<VideoController> m_controller;
    QString m_path;
    QString m_surfaceKey;
    QRectF m_viewerRect;
    HandBack m_handBack;
    std::unique_ptr<KitTimer> m_handBackTimer;
};

} // namespace parvolan
