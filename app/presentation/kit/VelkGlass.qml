import QtQuick
import Parvolan.Theme

// The floating glass of panels and menus: a translucent fill with a light edge and a soft
// shadow. (Qt Quick 6.4 has no backdrop blur; the fill alone carries the glass.) High
// contrast makes it opaque.
Item {
    id: glass

    property real radius: 24
    property bool highContrast: VelkTheme.highContrast
    default property alias content: holder.data

    Rectangle {
        // The shadow: a dark wash offset downwards behind the glass.
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.bottomMargin: -10
        radius: glass.radius
        color: Qt.rgba(0, 0, 0, VelkTheme.colors.isDark ? 0.35 : 0.08)
    }
    Rectangle {
        anchors.fill: parent
        radius: glass.radius
        color: VelkTheme.colors.isDark ? Qt.rgba(0x16 / 255, 0x16 / 255, 0x1B / 255, glass.highContrast ? 1 : 0.86)
                                       : Qt.rgba(0xFC / 255, 0xFB / 255, 0xF8 / 255, glass.highContrast ? 1 : 0.88)
        border.width: 0.8
        border.color: Qt.rgba(1, 1, 1, VelkTheme.colors.isDark ? 0.10 : 0.90)
    }
    Item {
        id: holder
        anchors.fill: parent
        clip: true
    }
}
