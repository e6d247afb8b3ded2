import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A device drawn when nothing more is known of it than that it shares files: a rounded box with
// a device in it and, at its corner, a badge saying its files come over a private link.
Item {
    id: glyph

    property real size: 64

    objectName: "remoteDeviceGlyph"
    width: glyph.size
    height: glyph.size

    Rectangle {
        anchors.fill: parent
        radius: 0.28 * glyph.size
        color: VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.hairline
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.devices
            size: 0.48 * glyph.size
        }
    }
    Rectangle {
        objectName: "remoteDeviceGlyphBadge"
        x: glyph.size + 3 - width
        y: glyph.size + 3 - height
        width: 20
        height: 20
        radius: 10
        color: VelkTheme.colors.surfaceRaised
        border.width: 2
        border.color: VelkTheme.colors.background
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.key
            size: 10
        }
    }
}
