import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The round check of a selected item while the page picks items (pick mode). It pops in when it
// appears, so the eye finds the items that joined the pick.
VelkPopIn {
    id: check

    property color color: VelkTheme.colors.accent

    objectName: "entryCheck"
    width: 22
    height: 22

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: check.color
        border.width: 1.5
        border.color: "white"
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.check
            size: 14
            color: "white"
        }
    }
}
