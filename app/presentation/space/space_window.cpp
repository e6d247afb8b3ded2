/*
 * Adds the page named "space" to the desktop registry, backed by SpacePage.qml from the
 * Parvolan.Space QML module.
 */
#include "app/presentation/space/space_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerSpaceWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Space");
    registry.addPage({QStringLiteral("space"), moduleFile(module, QStringLiteral("SpacePage.qml"))});
}

} // namespace parvolan
