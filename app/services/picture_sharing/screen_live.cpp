/*
 * Presents one picture engine to the live registry as a screen or a camera, depending on the
 * engine's kind, which is read at each call. Both engine signals lead to the one changed signal,
 * after which the tile, the lend rows and the device list can be built afresh from the engine.
 * Clicks go to the page callbacks rather than to the engine, and a tile is offered only when both
 * callbacks are set.
 */
#include "app/services/picture_sharing/screen_live.h"

#include "app/services/picture_sharing/velk_camera.h"

namespace parvolan {

ScreenLive::ScreenLive(VelkCamera& engine, Pages pages, QObject* parent)
    : LiveFeature(parent), m_engine(&engine), m_pages(std::move(pages)) {
    connect(&engine, &VelkCamera::changed, this, &LiveFeature::changed);
    connect(&engine, &VelkCamera::lentChanged, this, &LiveFeature::changed);
}

bool ScreenLive::camera() const { return m_engine && m_engine->kind() == QLatin1String("camera"); }

DeviceAbility ScreenLive::ability() const { return camera() ? DeviceAbility::Camera : DeviceAbility::Screen; }

QList<LiveAbility> ScreenLive::abilities(const QString& device, const QString& kind) const {
    if (!m_engine || !m_pages.keyOf || !m_pages.open)
        return {};
    const QString key = m_pages.keyOf(device);
    if (key.isEmpty() || !m_engine->canWatch(key))
        return {};
    LiveAbility screen;
    screen.ability = ability();
    screen.tone = SoundTone::Camera;
    if (camera()) {
        screen.icon = QStringLiteral("videocam");
        screen.label = QStringLiteral("Camera");
        screen.detail = QStringLiteral("See its camera here");
    } else {
        screen.icon = kind == QLatin1String("computer") ? QStringLiteral("computer") : QStringLiteral("mobile");
        screen.label = QStringLiteral("Screen");
        screen.detail = QStringLiteral("See and work it from here");
    }
    if (const CameraWatch* watch = m_engine->watching(key)) {
        // The state alone decides the flags here, so a watch counts as on as soon as it is live,
        // whether or not a picture size is known. A failed watch with a status shows that text;
        // one without a status keeps the inviting detail set above, such as "See its camera here".
        screen.on = watch->state == CameraState::live;
        screen.busy = watch->state == CameraState::starting;
        screen.failed = watch->state == CameraState::failed;
        if (screen.on)
            screen.detail = QStringLiteral("Live");
        else if (watch->status)
            screen.detail = *watch->status;
    }
    return {screen};
}

void ScreenLive::act(DeviceAbility ability, const QString& device, const QString& name) {
    // Clicks meant for the other kind of picture are dropped, so a screen and a camera instance
    // can both be handed the same click and at most the matching one opens a page.
    if (ability != this->ability() || !m_pages.keyOf || !m_pages.open)
        return;
    const QString key = m_pages.keyOf(device);
    if (!key.isEmpty())
        m_pages.open(key, name);
}

QString ScreenLive::watcherLine(const QString& name, const QString& kind) {
    return name + (kind == QLatin1String("screen") ? QStringLiteral(" sees the screen") : QStringLiteral(" sees the camera"));
}

QList<LiveLend> ScreenLive::lends() const {
    QList<LiveLend> rows;
    if (!m_engine)
        return rows;
    // Copied into each row's stop action, which may run after the engine is destroyed and then
    // does nothing; capturing the raw engine pointer would leave it dangling.
    const QPointer<VelkCamera> engine = m_engine;
    for (const CameraLend& lend : m_engine->lent()) {
        const QString key = lend.key;
        rows.append({lend.key, lend.name, watcherLine(lend.name, lend.kind), SoundTone::Camera, std::nullopt,
                     [engine, key] {
                         if (engine)
                             engine->stopLending(key);
                     }});
    }
    return rows;
}

QList<LiveDevice> ScreenLive::liveDevices() const {
    QList<LiveDevice> devices;
    if (!m_engine)
        return devices;
    for (const CameraLend& lend : m_engine->lent())
        devices.append({lend.key, lend.name});
    for (const QString& key : m_engine->watchedKeys())
        devices.append({key, m_engine->watching(key)->name});
    return devices;
}

Task<void> ScreenLive::stopAll() {
    if (m_engine) {
        m_engine->stopLendingAll();
        m_engine->stopAll();
    }
    co_return;
}

} // namespace parvolan
