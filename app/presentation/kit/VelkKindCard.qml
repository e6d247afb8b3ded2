import QtQuick
import Parvolan.Kit

// A file's card when it has no picture: its kind's tint and glyph, and the extension (one to
// five characters) in the bottom-left corner.
Rectangle {
    id: card

    property string name: ""
    property string kind: ""
    readonly property var info: card.kind !== "" ? VelkRules.kindNamed(card.kind) : VelkRules.kindOf(card.name)
    readonly property string extension: VelkRules.kindCardExtension(card.name)

    implicitWidth: 120
    implicitHeight: 120
    radius: 16
    color: card.info.tint
    Accessible.role: Accessible.Graphic
    Accessible.name: card.name

    VelkIcon {
        anchors.centerIn: parent
        glyph: card.info.iconText
        size: 34
        color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.8)
    }
    VelkText {
        objectName: "extension"
        visible: card.extension !== ""
        x: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 9
        text: card.extension
        role: "eyebrow"
        weight: 600
        color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.6)
    }
}
