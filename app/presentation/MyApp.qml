import QtQuick
import Parvolan.Theme

// The root view. It fills the main window and recolours with the appearance; the desktop
// shell and the global overlays are placed inside it as they are built.
Item {
    id: root
    readonly property string title: "Parvolan"

    Rectangle {
        id: page
        objectName: "page"
        anchors.fill: parent
        color: VelkTheme.colors.background
    }
}
