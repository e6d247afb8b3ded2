/*
 * Adds the device tray's QML file to the given registry under the slot below a connection card.
 */
#include "app/presentation/live/live_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerLiveWindow(DesktopRegistry& registry) {
    registry.addPage({QStringLiteral("connectionCard/below"), moduleFile(QStringLiteral("Parvolan.Live"), QStringLiteral("VelkDeviceTray.qml"))});
}

} // namespace parvolan
