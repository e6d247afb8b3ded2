import QtQuick
import Parvolan.Theme

// An icon in a circle; with `tint` the circle takes a light wash of it.
Rectangle {
    id: glyph

    property string iconText: ""
    property color tint: "transparent"
    property real size: 40

    readonly property bool tinted: glyph.tint.a > 0

    implicitWidth: glyph.size
    implicitHeight: glyph.size
    radius: glyph.size / 2
    color: glyph.tinted ? Qt.alpha(glyph.tint, 0.15) : VelkTheme.colors.surfaceRaised
    border.width: glyph.tinted ? 1 : 0
    border.color: Qt.alpha(glyph.tint, 0.3)
    Accessible.ignored: true

    VelkText {
        anchors.centerIn: parent
        text: glyph.iconText
        size: glyph.size / 2
        color: glyph.tinted ? glyph.tint : VelkTheme.colors.text
    }
}
