/*
 * Adds one page to the registry under the name "askPanel", backed by AskPanel.qml of the
 * Parvolan.Assistant module.
 */
#include "app/presentation/assistant/assistant_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerAssistantWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Assistant");
    registry.addPage({QStringLiteral("askPanel"), moduleFile(module, QStringLiteral("AskPanel.qml"))});
}

} // namespace parvolan
