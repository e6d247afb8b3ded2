import QtQuick
import Parvolan.Kit

// A file kind as a rounded tile in the kind's tint with its glyph; `kind` is a kind name
// ("photos", "folder" …). The tints are light in both themes, so the glyph is always dark.
Rectangle {
    id: tile

    property string kind: "other"
    property real size: 44
    property real cornerRadius: -1
    property color tintOverride: "transparent"
    property string iconText: ""
    readonly property var info: VelkRules.kindNamed(tile.kind)

    implicitWidth: tile.size
    implicitHeight: tile.size
    radius: tile.cornerRadius >= 0 ? tile.cornerRadius : 0.3 * tile.size
    color: tile.tintOverride.a > 0 ? tile.tintOverride : tile.info.tint
    Accessible.role: Accessible.Graphic
    Accessible.name: tile.info.label

    VelkIcon {
        anchors.centerIn: parent
        glyph: tile.iconText !== "" ? tile.iconText : tile.info.iconText
        size: 0.48 * tile.size
        color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.82)
        // An arrow that points the way the text reads turns round in right-to-left text.
        transform: Scale {
            origin.x: tile.size * 0.24
            xScale: tile.iconText === "" && tile.info.mirrored && Qt.application.layoutDirection === Qt.RightToLeft ? -1 : 1
        }
    }
}
