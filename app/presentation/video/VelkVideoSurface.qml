import QtQuick
import QtMultimedia
import Parvolan.Video

// Draws a video player's picture. The player draws into the surface that attached last, so
// the page and the floating window hand the picture between them without the player stopping;
// a surface that goes away lets go only if it is still the one drawing.
Item {
    id: surface

    property VideoController controller: null
    // Scaled to this item: the player chrome sizes it to the picture's shape.
    readonly property alias output: output

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.Stretch
    }

    property VideoController attached: null
    function attach() {
        if (surface.attached && surface.attached !== surface.controller)
            surface.attached.detachSurface(output)
        surface.attached = surface.controller
        if (surface.controller)
            surface.controller.attachSurface(output)
    }
    onControllerChanged: surface.attach()
    Component.onCompleted: surface.attach()
    Component.onDestruction: {
        if (surface.attached)
            surface.attached.detachSurface(output)
    }
}
