/*
 * Keeps one video floating above the rest of the program and passes its player between owners. A
 * player comes in through show, which makes it a child of this object; it leaves through take,
 * which clears the parent so that the caller has to own it, or through close, which pauses and
 * deletes it. handBack moves it into a second slot, still a child, until take collects it or the
 * timer runs out.
 */
#include "app/presentation/video/velk_video_pip.h"

#include "app/presentation/video/video_context.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace parvolan {

VelkVideoPip::VelkVideoPip(QObject* parent)
    : VelkVideoPip(Hooks{[] { return std::make_unique<QtKitTimer>(); }, {}}, parent) {}

VelkVideoPip::VelkVideoPip(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_handBackTimer(m_hooks.timers()) {
    // Leaving the foreground pauses the floating video; coming back does not resume it.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                pause();
        });
}

VelkVideoPip::~VelkVideoPip() {
    m_handBackTimer->stop();
}

VelkVideoPip* VelkVideoPip::create(QQmlEngine*, QJSEngine*) {
    VelkVideoPip* pip = VideoContext::current().videoPip;
    if (pip) {
        QQmlEngine::setObjectOwnership(pip, QQmlEngine::CppOwnership);
        return pip;
    }
    // A window without the run's services (a test of another part) still gets a floating video
    // that holds nothing, so the overlay loads without a warning; the engine owns it.
    return new VelkVideoPip(nullptr);
}

void VelkVideoPip::release(VideoController* controller) {
    if (!controller)
        return;
    controller->pause();
    // Deletion waits for the event loop, so code further up the stack that still holds the pointer
    // can finish with it.
    controller->deleteLater();
}

void VelkVideoPip::show(VideoController* controller, const QString& path, QRectF viewerRect,
                        const QString& surfaceKey) {
    if (!controller || controller == m_controller)
        return;
    VideoController* previous = m_controller;
    controller->setParent(this);
    m_controller = controller;
    m_path = path;
    m_surfaceKey = surfaceKey;
    m_viewerRect = viewerRect;
    release(previous);
    emit changed();
}

VideoController* VelkVideoPip::take(const QString& path) {
    // The path is tested too, so an entry whose player is null still has its timer stopped and its
    // slot emptied.
    if (m_handBack.controller || !m_handBack.path.isEmpty()) {
        m_handBackTimer->stop();
        HandBack handBack = std::exchange(m_handBack, HandBack());
        if (handBack.path == path && handBack.controller) {
            handBack.controller->setParent(nullptr);
            return handBack.controller;
        }
        release(handBack.controller);
    }
    if (!m_controller)
        return nullptr;
    // Asking for another file ends the floating video; the caller gets null and has to find a
    // player elsewhere.
    if (m_path != path) {
        close();
        return nullptr;
    }
    VideoController* controller = std::exchange(m_controller, nullptr);
    controller->setParent(nullptr);
    m_path.clear();
    m_surfaceKey.clear();
    m_viewerRect = QRectF();
    emit changed();
    return controller;
}

QString VelkVideoPip::handBack(const QString& path) {
    // A repeated call for the same file gives the same key and leaves the running timer as it is.
    if (m_handBack.controller && m_handBack.path == path)
        return m_handBack.surfaceKey;
    if (!m_controller || m_path != path)
        return {};
    release(m_handBack.controller);
    // Key and path are copied here before the lines below clear them; the player is not paused, so
    // a playing video runs on while it waits.
    m_handBack = HandBack{std::exchange(m_controller, nullptr), m_surfaceKey, m_path};
    m_path.clear();
    m_surfaceKey.clear();
    m_viewerRect = QRectF();
    emit changed();
    // A viewer that never comes for it must not leave it playing unseen.
    m_handBackTimer->start(kHandBackMs, [this] {
        HandBack handBack = std::exchange(m_handBack, HandBack());
        release(handBack.controller);
    });
    return m_handBack.surfaceKey;
}

void VelkVideoPip::close() {
    if (!m_controller)
        return;
    VideoController* controller = std::exchange(m_controller, nullptr);
    m_path.clear();
    m_surfaceKey.clear();
    m_viewerRect = QRectF();
    emit changed();
    // Listeners to changed() have seen the empty slot before the player is paused and deleted.
    release(controller);
}

void VelkVideoPip::pause() {
    if (m_controller)
        m_controller->pause();
}

void VelkVideoPip::takeSpeaker() {
    if (m_hooks.takeSpeaker)
        m_hooks.takeSpeaker();
}

} // namespace parvolan
