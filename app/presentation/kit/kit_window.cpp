/*
 * Registers the kit's two window layers, overlays and toasts, each a QML file located within the
 * kit's module; the toasts take the higher order, 90 against 80.
 */
#include "app/presentation/kit/kit_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerKitWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Kit");
    registry.addLayer({.name = QStringLiteral("overlays"),
                       .url = moduleFile(module, QStringLiteral("VelkOverlayHost.qml")),
                       .order = 80,
                       .takes = {QStringLiteral("backdrop")}});
    registry.addLayer({.name = QStringLiteral("toasts"), .url = moduleFile(module, QStringLiteral("VelkToastLayer.qml")), .order = 90});
}

} // namespace parvolan
