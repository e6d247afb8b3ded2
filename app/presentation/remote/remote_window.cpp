/*
 * Adds the remote files page to the window's registry as "remoteFiles", loaded from the QML module
 * Parvolan.Remote.
 */
#include "app/presentation/remote/remote_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerRemoteWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Remote");
    registry.addPage({QStringLiteral("remoteFiles"), moduleFile(module, QStringLiteral("VelkRemoteFilesPage.qml"))});
}

} // namespace parvolan
