/*
 * Adds the "fileViewer" page to the registry, drawn by FileViewerScreen.qml from the
 * Parvolan.Viewers module.
 */
#include "app/presentation/viewers/viewers_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerViewersWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Viewers");
    registry.addPage({QStringLiteral("fileViewer"), moduleFile(module, QStringLiteral("FileViewerScreen.qml"))});
}

} // namespace parvolan
