import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// One receiver in the cast sheet (or a device the file can be opened on): its glyph, name and
// what it is, and a tap that picks it.
Rectangle {
    id: row

    required property var modelData
    signal picked(string id, int kind)

    function glyphOf(name) {
        return ({ "tv": "\ue02c", "speaker": "\ue3a1", "speakers": "\ue3a1", "computer": "\ue30a",
                  "phone": "\ue0d4", "browser": "\ue894" })[name] || VelkIcons.cast
    }

    objectName: "castTarget"
    // A screen reader hears the receiver's name and kind, and can pick it like a tap does.
    Accessible.role: Accessible.Button
    Accessible.name: row.modelData.name
    Accessible.description: row.modelData.subtitle
    Accessible.onPressAction: row.picked(row.modelData.id, row.modelData.kind)
    height: 56
    radius: 14
    color: rowArea.containsMouse ? VelkTheme.colors.surfaceHigh : "transparent"
    Row {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: 10
        spacing: 12
        VelkIcon {
            glyph: row.glyphOf(row.modelData.glyph)
            size: 26
            color: row.modelData.current ? VelkTheme.colors.accent : VelkTheme.colors.text
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            Text { text: row.modelData.name; textFormat: Text.PlainText; color: VelkTheme.colors.text }
            Text { text: row.modelData.subtitle; textFormat: Text.PlainText; color: VelkTheme.colors.textSecondary; font.pixelSize: 12 }
        }
    }
    VelkIcon {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        glyph: row.modelData.current ? VelkIcons.cast : VelkIcons.chevronRight
        color: row.modelData.current ? VelkTheme.colors.accent : VelkTheme.colors.textTertiary
    }
    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.picked(row.modelData.id, row.modelData.kind)
    }
}
