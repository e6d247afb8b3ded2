/*
 * Turns the state of one picture engine into tiles, lend rows and live devices, and turns clicks
 * and stop requests back into calls on the pages and the engine. Nothing is cached: each query
 * reads the engine again, and both engine signals are passed on as the one changed signal that
 * tells listeners to ask anew. The engine is held through a guarded pointer, so once it is
 * destroyed the three list queries answer empty and stopping does nothing.
 */
#include "app/services/picture_sharing/picture_live.h"

#include "app/services/picture_sharing/velk_camera.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

PictureLive::PictureLive(VelkCamera& engine, Pages pages, QObject* parent)
    : LiveFeature(parent), m_engine(&engine), m_pages(std::move(pages)) {
    connect(&engine, &VelkCamera::changed, this, &LiveFeature::changed);
    connect(&engine, &VelkCamera::lentChanged, this, &LiveFeature::changed);
}

// Answers false once the engine is gone, just as for a screen, so code that must tell the two
// apart tests m_engine first.
bool PictureLive::camera() const { return m_engine && m_engine->kind() == QLatin1String("camera"); }

QString PictureLive::numbersLine(const CameraWatch& watch, bool camera) {
    QStringList parts{QStringLiteral("Live")};
    if (const std::optional<int> shown = watch.shownMs())
        parts.append(QStringLiteral("%1 ms").arg(*shown));
    if (watch.framesPerSecond > 0)
        parts.append(QStringLiteral("%1 fps").arg(std::lround(watch.framesPerSecond)));
    // The shorter side gives the number, so 1280x720 and a portrait 720x1280 both read 720p; a
    // height still at 0 adds no part.
    if (camera && watch.height > 0)
        parts.append(QStringLiteral("%1p").arg(std::min(watch.width, watch.height)));
    return parts.join(QStringLiteral("  \u00b7  "));
}

LiveAbility PictureLive::tileOf(bool camera, const CameraWatch* watch, const QString& kind) {
    LiveAbility tile;
    tile.tone = SoundTone::Camera;
    if (camera) {
        tile.ability = DeviceAbility::Camera;
        tile.icon = QStringLiteral("videocam");
        tile.label = QStringLiteral("Camera");
        tile.detail = QStringLiteral("See what it sees");
    } else {
        tile.ability = DeviceAbility::Screen;
        tile.icon = kind == QLatin1String("computer") ? QStringLiteral("computer") : QStringLiteral("mobile");
        tile.label = QStringLiteral("Screen");
        tile.detail = QStringLiteral("See and work it");
    }
    if (!watch)
        return tile;
    if (watch->info.device)
        tile.deviceLook = watch->info.device->toJson();
    // Live only once a picture came: a watch that is live but has shown nothing yet still starts.
    tile.failed = watch->state == CameraState::failed;
    tile.on = watch->state == CameraState::live && watch->width > 0;
    // Busy is whatever is neither on nor failed, so a watched tile has exactly one of the three
    // flags set, and its inviting detail is replaced in each case below.
    tile.busy = !tile.on && !tile.failed;
    if (tile.failed)
        tile.detail = watch->status.value_or(QStringLiteral("Stopped"));
    else if (tile.busy)
        tile.detail = watch->status.value_or(QStringLiteral("Starting"));
    else
        tile.detail = numbersLine(*watch, camera);
    if (tile.on && watch->view) {
        tile.view = *watch->view;
        tile.pictureWidth = watch->width;
        tile.pictureHeight = watch->height;
    }
    return tile;
}

QList<LiveAbility> PictureLive::abilities(const QString& device, const QString& kind) const {
    if (!m_engine || !m_pages.keyOf || !m_pages.open)
        return {};
    const QString key = m_pages.keyOf(device);
    if (key.isEmpty() || !m_engine->canWatch(key))
        return {};
    return {tileOf(camera(), m_engine->watching(key), kind)};
}

void PictureLive::act(DeviceAbility ability, const QString& device, const QString& name) {
    const DeviceAbility mine = camera() ? DeviceAbility::Camera : DeviceAbility::Screen;
    if (ability != mine || !m_pages.keyOf || !m_pages.open)
        return;
    const QString key = m_pages.keyOf(device);
    if (!key.isEmpty())
        m_pages.open(key, name);
}

QString PictureLive::watcherLine(const QString& name, const QString& kind) {
    return name + (kind == QLatin1String("screen") ? QStringLiteral(" sees the screen") : QStringLiteral(" sees the camera"));
}

QList<LiveLend> PictureLive::lends() const {
    QList<LiveLend> rows;
    if (!m_engine)
        return rows;
    // The stop action may be kept and run after this call, even after the engine has gone. It
    // therefore captures a guarded pointer and its own copy of the key, not this object or the
    // loop's reference.
    const QPointer<VelkCamera> engine = m_engine;
    for (const CameraLend& lend : m_engine->lent()) {
        const QString key = lend.key;
        rows.append({lend.key, lend.name, watcherLine(lend.name, lend.kind), SoundTone::Camera, std::nullopt,
                     [engine, key] {
                         if (engine)
                             engine->stopLending(key);
                     },
                     QString()});
    }
    return rows;
}

QList<LiveDevice> PictureLive::liveDevices() const {
    QList<LiveDevice> devices;
    if (!m_engine)
        return devices;
    // A watch that failed is over for the person, though the engine keeps it to say why.
    for (const QString& key : m_engine->watchedKeys())
        if (const CameraWatch* watch = m_engine->watching(key); watch && watch->state != CameraState::failed)
            devices.append({key, watch->name});
    for (const CameraLend& lend : m_engine->lent())
        devices.append({lend.key, lend.name});
    return devices;
}

Task<void> PictureLive::stopAll() {
    // Nothing is awaited here: the end of this task says that both stops were called, not that
    // anything they may have begun has finished.
    if (m_engine) {
        m_engine->stopLendingAll();
        m_engine->stopAll();
    }
    co_return;
}

} // namespace parvolan
