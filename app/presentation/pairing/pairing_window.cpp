/*
 * Registers pairing's two window layers and its sheet page with the desktop registry, each under a
 * name and with a QML file of the Parvolan.Pairing module.
 */
#include "app/presentation/pairing/pairing_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerPairingWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Pairing");
    // Designated initializers must follow the order in which the layer type declares its fields.
    registry.addLayer({.name = QStringLiteral("inviteSheets"),
                       .url = moduleFile(module, QStringLiteral("VelkInviteSheets.qml")),
                       .order = 10,
                       .asynchronous = true});
    registry.addLayer({.name = QStringLiteral("receivedPreview"),
                       .url = moduleFile(module, QStringLiteral("VelkReceivedPreviewLayer.qml")),
                       .order = 70});
    registry.addPage({QStringLiteral("pairingSheet"), moduleFile(module, QStringLiteral("VelkPairingSheet.qml"))});
}

} // namespace parvolan
