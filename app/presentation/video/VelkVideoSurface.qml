import QtQuick
import QtMultimedia
import Parvolan.Video

// Draws a video player's picture. The player draws into the surface that attached last, so
// the page and the floating window hand the picture between them without the player stopping;
// a surface that goes away lets go only if it is still the one drawing.
//
// The picture's output is made while a player draws into it and let go as soon as none does,
// while it still lies in the window. Qt's GStreamer sink starts a fresh element each time its
// output leaves the window, and an output no player feeds (one whose player moved on to another
// surface) left that element half started when it went, which GStreamer reports as an element
// disposed while still running.
Item {
    id: surface

    property VideoController controller: null
    // Scaled to this item: the player chrome sizes it to the picture's shape.
    readonly property Item output: surface.drawing

    property Item drawing: null
    Component {
        id: outputMaker
        VideoOutput {
            anchors.fill: parent
            fillMode: VideoOutput.Stretch
        }
    }

    property VideoController attached: null
    function attach() {
        if (surface.attached !== surface.controller)
            surface.letGo()
        surface.attached = surface.controller
        if (!surface.controller)
            return
        if (!surface.drawing)
            surface.drawing = outputMaker.createObject(surface)
        surface.controller.attachSurface(surface.drawing)
    }
    // At once where a player takes it (the page around may leave the window right after);
    // without one, the player already gone, as soon as the window's events allow.
    function letGo() {
        const output = surface.drawing
        const from = surface.attached
        surface.drawing = null
        surface.attached = null
        if (!output)
            return
        if (from)
            from.releaseSurface(output)
        else
            output.destroy()
    }
    // Another surface took the picture: this one draws nothing more.
    Connections {
        target: surface.attached
        function onSurfaceChanged() {
            if (surface.attached && surface.attached.surface !== surface.drawing)
                surface.letGo()
        }
    }
    onControllerChanged: surface.attach()
    Component.onCompleted: surface.attach()
    Component.onDestruction: {
        if (surface.attached)
            surface.attached.detachSurface(surface.drawing)
    }
}
