import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The root view. It fills the main window and recolours with the appearance; the desktop
// shell and the global overlays are placed inside it as they are built. The theme reveal
// wraps everything so a light/dark switch plays over the whole window; sheets, menus and
// toasts open above the pages.
Item {
    id: root
    readonly property string title: "Parvolan"

    VelkThemeReveal {
        anchors.fill: parent

        Rectangle {
            id: page
            objectName: "page"
            anchors.fill: parent
            color: VelkTheme.colors.background
        }
        VelkOverlayHost {}
        VelkToastLayer {}
    }
}
