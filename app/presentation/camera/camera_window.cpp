#include "app/presentation/camera/camera_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerCameraWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Camera");
    // The kind the camera engine asks its owner about this computer's camera under.
    registry.addQuestionSheet({QStringLiteral("camera"), moduleFile(module, QStringLiteral("VelkCameraAskSheet.qml"))});
    // Over the screen pages, below the sheets and toasts: a sheet still asks over it.
    registry.addLayer({.name = QStringLiteral("cameraPages"),
                       .url = moduleFile(module, QStringLiteral("VelkCameraLayer.qml")),
                       .order = 66,
                       .takes = {}});
    // The offer to other programs under a device's running "Camera" tile.
    registry.addPage({QStringLiteral("started/camera"), moduleFile(module, QStringLiteral("VelkCameraStarted.qml"))});
}

} // namespace parvolan
