/*
 * Adds one layer named "music" to the desktop registry, at order 50, loaded asynchronously from
 * the overlay's QML file in the Parvolan.Music module.
 */
#include "app/presentation/music/music_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerMusicWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Music");
    registry.addLayer({.name = QStringLiteral("music"),
                       .url = moduleFile(module, QStringLiteral("VelkMusicOverlay.qml")),
                       .order = 50,
                       .asynchronous = true});
}

} // namespace parvolan
