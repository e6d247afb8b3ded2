/*
 * Adds an overlay layer and two pages to the window's registry, each under a name tied to its QML
 * file.
 */
#include "app/presentation/devices/devices_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerDevicesWindow(DesktopRegistry& registry) {
    // Used for all three files, so changing it moves the layer and both pages together.
    const QString module = QStringLiteral("Parvolan.Devices");
    registry.addLayer({.name = QStringLiteral("peerHealth"),
                       .url = moduleFile(module, QStringLiteral("VelkPeerHealthOverlay.qml")),
                       .order = 20,
                       .asynchronous = true});
    registry.addPage({QStringLiteral("sendFlow"), moduleFile(module, QStringLiteral("VelkSendFlow.qml"))});
    registry.addPage({QStringLiteral("deviceAccess"), moduleFile(module, QStringLiteral("VelkDeviceAccessSheet.qml"))});
}

} // namespace parvolan
