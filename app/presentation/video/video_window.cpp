/*
 * Registers the floating video's QML page with the desktop registry as an asynchronous layer at
 * order 40, which names the shell as what it takes.
 */
#include "app/presentation/video/video_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerVideoWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Video");
    registry.addLayer({.name = QStringLiteral("videoPip"),
                       .url = moduleFile(module, QStringLiteral("VelkVideoPipLayer.qml")),
                       .order = 40,
                       .asynchronous = true,
                       .takes = {QStringLiteral("shell")}});
}

} // namespace parvolan
