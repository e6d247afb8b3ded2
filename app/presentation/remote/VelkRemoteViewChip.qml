import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The face of a device page's "View" button: a round chip showing how the folder is laid out
// now (a grid or a list), so the button says what it changes before it is opened.
Rectangle {
    id: chip

    property bool grid: true

    objectName: "remoteViewChip"
    implicitWidth: 36
    implicitHeight: 36
    radius: 18
    color: chipHover.hovered ? VelkTheme.colors.surfaceRaised : VelkTheme.colors.surface
    border.width: 1
    border.color: VelkTheme.colors.hairline
    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

    HoverHandler { id: chipHover }

    VelkIcon {
        objectName: "remoteViewChipIcon"
        anchors.centerIn: parent
        glyph: chip.grid ? VelkIcons.apps : VelkIcons.menu
        size: 17
    }
}
