pragma ComponentBehavior: Bound

import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Pairing

// The root view. It fills the main window and recolours with the appearance; it shows the
// desktop shell, with the global overlays placed above it as they are built. The theme reveal
// wraps everything so a light/dark switch plays over the whole window; sheets, menus and
// toasts open above the pages. The owner's approval questions wrap all of it, once.
Item {
    id: root
    readonly property string title: "Parvolan"
    // Set once the window has shown its first frame.
    property bool started: false

    // The layers below are begun on a later turn of the event loop, not inside the signal of the
    // first frame: the turn that reports the frame ends at once, and what waits behind it
    // (input, whoever else waits for that frame) is not held up by building them.
    Connections {
        target: root.Window.window
        enabled: !root.started
        function onFrameSwapped() { startTimer.start() }
    }
    Timer { id: startTimer; interval: 0; onTriggered: root.started = true }

    // What a layer asked for by name: the shell (which opens the viewer) and the page under
    // the sheets. The layer is handed over untyped: the linter does not know its properties.
    function hand(item, takes) {
        for (const name of takes) {
            if (name === "shell")
                item.shell = shell
            else if (name === "backdrop")
                item.backdrop = page
        }
    }

    VelkThemeReveal {
        anchors.fill: parent

        VelkConnectApprovals {
            objectName: "approvals"
            anchors.fill: parent

            Rectangle {
                id: page
                objectName: "page"
                anchors.fill: parent
                color: VelkTheme.colors.background

                // The home screen's route: the dock measures itself against it for the
                // bottom chrome, and sheets and menus open above it.
                VelkRouteScope {
                    id: home
                    anchors.fill: parent
                    route: home
                    Component.onCompleted: VelkBottomChrome.push(home)

                    VelkDesktopShell {
                        id: shell
                        anchors.fill: parent
                    }
                }
            }
            // What shows only once something happens is made after the window's first frame,
            // which it would otherwise hold back: the layers each module registered (the pairing
            // sheets for invitations pasted or scanned anywhere, the link-health cards, the
            // transfer corner, the floating video, the players, the cast, the sheets and menus,
            // the toasts), in their registered order, lower ones below. They are named by file
            // rather than by type, so the engine loads their types (and all they use) only
            // then, not before the first frame. Those that only show a state load
            // asynchronously, in slices between frames, so the window answers the keyboard and
            // the mouse while they are made; the sheets and menus and the toasts come at once,
            // as questions and messages can come as soon as the window is up.
            Repeater {
                model: VelkDesktopRegistry.layers
                delegate: Loader {
                    id: layer
                    required property var modelData
                    objectName: "layer:" + layer.modelData.name
                    anchors.fill: parent
                    asynchronous: layer.modelData.asynchronous
                    source: root.started ? layer.modelData.url : ""
                    onLoaded: root.hand(layer.item, layer.modelData.takes)
                }
            }
        }
    }
}
