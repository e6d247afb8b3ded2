import QtQuick
import Parvolan.Theme

// The dot on a studio tab that has changes; on a selected (light) tab it is dark. The side
// column's dot glows a little.
Rectangle {
    id: mark

    property real side: 6
    property bool glow: false
    property bool dark: false

    width: mark.side
    height: mark.side
    radius: mark.side / 2
    color: mark.dark ? "black" : VelkTheme.colors.accent
    Accessible.role: Accessible.Indicator
    Accessible.name: "Changed"

    Rectangle {
        visible: mark.glow && !mark.dark
        anchors.centerIn: parent
        width: mark.side * 2
        height: mark.side * 2
        radius: mark.side
        color: Qt.alpha(VelkTheme.colors.accent, 0.3)
        z: -1
    }
}
