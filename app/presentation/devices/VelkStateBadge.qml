import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A small round mark for the corner of a device avatar: a white symbol on a coloured disc.
Rectangle {
    id: badge

    property string iconText: ""
    property color tint: VelkTheme.colors.success

    width: 22
    height: 22
    radius: 11
    color: badge.tint
    border.width: 2.5
    border.color: VelkTheme.colors.surface

    VelkText {
        anchors.centerIn: parent
        text: badge.iconText
        size: 12
        color: "white"
    }
}
