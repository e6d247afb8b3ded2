/*
 * Translates between the camera question's switches and the stored uses of a device: one call
 * reads them to preset the switches, the other grants what the owner left on. Without a store or a
 * device id, reading gives an empty list and granting does nothing.
 */
#include "app/presentation/camera/velk_camera_ask_uses.h"

#include "app/core/async/detached.h"
#include "app/presentation/pairing/pairing_context.h"
#include "app/services/connect/device_uses.h"

#include <QSet>

namespace parvolan {

namespace {

const QString kAskUsesTag = QStringLiteral("Camera question");

} // namespace

VelkCameraAskUses::VelkCameraAskUses(QObject* parent) : VelkCameraAskUses(PairingContext::current().deviceUses, parent) {}

VelkCameraAskUses::VelkCameraAskUses(DeviceUses* uses, QObject* parent) : QObject(parent), m_uses(uses) {}

QStringList VelkCameraAskUses::standingOf(const QString& deviceId) const {
    if (!m_uses || deviceId.isEmpty())
        return {};
    const QSet<QString> standing = m_uses->of(deviceId);
    QStringList ordered;
    // A QSet has no stable order, so the fixed list sets it: a set of files and sound always comes
    // out as sound, files.
    for (const QString& use : {DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles})
        if (standing.contains(use))
            ordered.append(use);
    return ordered;
}

void VelkCameraAskUses::grantAlways(const QString& deviceId, const QStringList& chosen) {
    if (!m_uses || deviceId.isEmpty())
        return;
    // Only the uses the sheet offers are taken from it; whatever else a page sends is dropped.
    QSet<QString> uses{DeviceUses::kCamera};
    // With nothing chosen the grant is still the camera alone; "files" and "camera" chosen give
    // camera and files.
    for (const QString& use : chosen)
        if (use == DeviceUses::kSound || use == DeviceUses::kFiles)
            uses.insert(use);
    startDetached(m_uses->grant(deviceId, uses), kAskUsesTag);
}

} // namespace parvolan
