import QtQuick
import Parvolan.Theme

// An icon in a circle; with `tint` the circle takes a light wash of it.
Rectangle {
    id: circle

    property string iconText: ""
    property color tint: "transparent"
    property real size: 40

    readonly property bool tinted: circle.tint.a > 0

    implicitWidth: circle.size
    implicitHeight: circle.size
    radius: circle.size / 2
    color: circle.tinted ? Qt.alpha(circle.tint, 0.15) : VelkTheme.colors.surfaceRaised
    border.width: circle.tinted ? 1 : 0
    border.color: Qt.alpha(circle.tint, 0.3)
    Accessible.ignored: true

    VelkIcon {
        anchors.centerIn: parent
        glyph: circle.iconText
        size: circle.size / 2
        color: circle.tinted ? circle.tint : VelkTheme.colors.text
    }
}
