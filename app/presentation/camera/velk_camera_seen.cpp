/*
 * Tells how one device's camera watch stands by asking the engine anew at each read, so it holds
 * no state that could go stale. A change of the device, the name or the engine goes out as the one
 * signal changed(), on which the page reads the properties again. Without an engine the answers
 * fall back to "no picture" and "not failed".
 */
#include "app/presentation/camera/velk_camera_seen.h"

#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/screen/velk_screen_watch.h"
#include "app/services/picture_sharing/velk_camera.h"

namespace parvolan {

VelkCameraSeen::VelkCameraSeen(QObject* parent) : VelkCameraSeen(CameraContext::current().engine, parent) {}

VelkCameraSeen::VelkCameraSeen(VelkCamera* engine, QObject* parent) : QObject(parent), m_engine(engine) {
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkCameraSeen::changed);
}

void VelkCameraSeen::setDevice(const QString& device) {
    if (device == m_device)
        return;
    m_device = device;
    emit changed();
}

void VelkCameraSeen::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

bool VelkCameraSeen::hasPicture() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch && watch->state == CameraState::live && watch->width > 0;
}

bool VelkCameraSeen::failed() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch && watch->state == CameraState::failed;
}

QString VelkCameraSeen::statusText() const {
    return VelkScreenWatch::statusTextOf(m_engine ? m_engine->watching(m_device) : nullptr, m_name);
}

void VelkCameraSeen::retry() {
    // The engine is held by a QPointer and may be gone by now; an empty key names no device to
    // restart.
    if (m_engine && !m_device.isEmpty())
        startDetached(m_engine->retry(m_device), QStringLiteral("Camera studio"));
}

} // namespace parvolan
