/*
 * Registers the codeEditor page with the desktop registry, backed by CodeEditorPage.qml from the
 * Parvolan.Code module.
 */
#include "app/presentation/code/code_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerCodeWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Code");
    registry.addPage({QStringLiteral("codeEditor"), moduleFile(module, QStringLiteral("CodeEditorPage.qml"))});
}

} // namespace parvolan
