import QtQuick
import QtQuick.Controls
import Parvolan.Theme

// A colour, or a scene's gradient, to pick; its name is its tooltip and accessible name.
Item {
    id: swatch

    property var colors: []
    property string name: "Color"
    property bool selected: false
    property bool roomy: false
    signal picked()

    width: swatch.roomy ? 62 : 52
    height: width
    scale: press.pressed ? 0.92 : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.Button
    Accessible.name: swatch.name
    Accessible.checked: swatch.selected
    Accessible.onPressAction: swatch.picked()
    ToolTip.visible: press.containsMouse
    ToolTip.text: swatch.name // markup: the names are the studio's own scene and colour names
    ToolTip.delay: 600

    Rectangle {
        anchors.fill: parent
        radius: 15
        color: "transparent"
        border.width: swatch.selected ? 2 : 1
        border.color: swatch.selected ? "white" : Qt.rgba(1, 1, 1, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2.5
        radius: 11
        color: swatch.colors.length > 0 ? swatch.colors[0] : "black"
        gradient: swatch.colors.length > 1 ? fill : null
        Gradient {
            id: fill
            GradientStop { position: 0; color: swatch.colors.length > 0 ? swatch.colors[0] : "black" }
            GradientStop { position: 0.5; color: swatch.colors.length > 1 ? swatch.colors[1] : "black" }
            GradientStop { position: 1; color: swatch.colors.length > 2 ? swatch.colors[2] : "black" }
        }
    }
    MouseArea {
        id: press
        anchors.fill: parent
        hoverEnabled: true
        onClicked: swatch.picked()
    }
}
