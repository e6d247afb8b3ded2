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
            // which it would otherwise hold back: the pairing sheets for invitations pasted or
            // scanned anywhere, the link-health cards, the transfer corner (above every page,
            // below the sheets and toasts), the sheets and menus, the toasts. They are named by
            // file rather than by type, so the engine loads their types (and all they use) only
            // then, not before the first frame. Those that only show a state load asynchronously,
            // in slices between frames, so the window answers the keyboard and the mouse while
            // they are made; the sheets and menus and the toasts come at once, as questions and
            // messages can come as soon as the window is up.
            Loader {
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Pairing/VelkInviteSheets.qml" : ""
            }
            Loader {
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Devices/VelkPeerHealthOverlay.qml" : ""
            }
            Loader {
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Transfers/VelkTransferCorner.qml" : ""
            }
            // The floating video, above every page and the viewer; it grows back into a viewer.
            Loader {
                id: videoPip
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Video/VelkVideoPipOverlay.qml" : ""
            }
            Binding {
                target: videoPip.item
                property: "canOpen"
                value: !shell.viewer
                when: videoPip.status === Loader.Ready
            }
            Connections {
                target: videoPip.item
                ignoreUnknownSignals: true
                function onOpenViewer(path, surfaceKey, aspectRatio) { shell.openViewer(path, [path], true) }
            }
            // The mini player and the full player, above every page and below the sheets.
            Loader {
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Music/VelkMusicOverlay.qml" : ""
            }
            // The running cast's corner, the cast sheet, and a cast from another own device here.
            Loader {
                anchors.fill: parent
                asynchronous: true
                source: root.started ? "../Cast/VelkCastLayer.qml" : ""
            }
            // A file another device sent to be shown here, in the viewer above every page.
            Loader {
                anchors.fill: parent
                source: root.started ? "../Pairing/VelkReceivedPreviewLayer.qml" : ""
            }
            Loader {
                id: overlayHost
                anchors.fill: parent
                source: root.started ? "../Kit/VelkOverlayHost.qml" : ""
                onLoaded: overlayHost.item.backdrop = page
            }
            Loader {
                anchors.fill: parent
                source: root.started ? "../Kit/VelkToastLayer.qml" : ""
            }
        }
    }
}
