import QtQuick
import Qt5Compat.GraphicalEffects

// A layer effect that rounds the corners of the layer it draws by `radius` (`layer.effect` of an
// item whose layer is on, only where the renderer runs shaders: the software renderer draws no
// effect at all).
OpacityMask {
    id: corners

    property real radius: 0

    maskSource: Rectangle {
        width: corners.width
        height: corners.height
        radius: corners.radius
    }
}
