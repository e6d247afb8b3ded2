/*
 * Adds the transfer corner to the desktop registry as a layer that loads asynchronously, its QML
 * file taken from the transfers module.
 */
#include "app/presentation/transfers/transfers_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerTransfersWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Transfers");
    registry.addLayer({.name = QStringLiteral("transferCorner"),
                       .url = moduleFile(module, QStringLiteral("VelkTransferCorner.qml")),
                       .order = 30,
                       .asynchronous = true});
}

} // namespace parvolan
