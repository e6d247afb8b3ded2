import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Pairing
import Parvolan.Devices
import Parvolan.Transfers

// The root view. It fills the main window and recolours with the appearance; it shows the
// desktop shell, with the global overlays placed above it as they are built. The theme reveal
// wraps everything so a light/dark switch plays over the whole window; sheets, menus and
// toasts open above the pages. The owner's approval questions wrap all of it, once.
Item {
    id: root
    readonly property string title: "Parvolan"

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
                        anchors.fill: parent
                    }
                }
            }
            // Invitations pasted or scanned anywhere pair in the pairing sheet.
            VelkInviteSheets {}
            VelkPeerHealthOverlay {}
            // Above every page, below the sheets and toasts.
            VelkTransferCorner {}
            VelkOverlayHost { backdrop: page }
            VelkToastLayer {}
        }
    }
}
