#include "app/presentation/screen/screen_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerScreenWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Screen");
    // The kind the screen engine asks its owner questions under.
    registry.addQuestionSheet({QStringLiteral("screen"), moduleFile(module, QStringLiteral("VelkScreenAskSheet.qml"))});
    // Above the players and the video, below the sheets and toasts: a sheet still asks over it.
    registry.addLayer({.name = QStringLiteral("screenPages"),
                       .url = moduleFile(module, QStringLiteral("VelkScreenLayer.qml")),
                       .order = 65,
                       .takes = {QStringLiteral("shell"), QStringLiteral("backdrop")}});
    registry.addPage({QStringLiteral("settings/screen"), moduleFile(module, QStringLiteral("VelkScreenSettings.qml"))});
    // A watched screen in the device's drawn picture on its page.
    registry.addPage({QStringLiteral("hero/screen"), moduleFile(module, QStringLiteral("VelkHeroPicture.qml"))});
}

} // namespace parvolan
