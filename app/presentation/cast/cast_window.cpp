/*
 * Adds one layer to the desktop registry: the cast page, loaded asynchronously at order 60, with
 * "shell" as the only thing it takes.
 */
#include "app/presentation/cast/cast_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerCastWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Cast");
    registry.addLayer({.name = QStringLiteral("cast"),
                       .url = moduleFile(module, QStringLiteral("VelkCastLayer.qml")),
                       .order = 60,
                       .asynchronous = true,
                       .takes = {QStringLiteral("shell")}});
}

} // namespace parvolan
