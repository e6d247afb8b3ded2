import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Sound

// The row that adds (or updates) Parvolan Mic and Speaker, so that every program here can use a
// connected device's microphone and speaker. Takes no room where they cannot be added.
Item {
    id: row

    required property VelkSoundControls controls

    // Read again at every revision (in the condition, where the compiler keeps the read).
    readonly property var words: row.controls.revision >= 0 ? row.controls.virtualMicRow() : ({})

    objectName: "virtualMicRow"
    visible: row.words.title !== ""
    implicitWidth: 360
    implicitHeight: row.visible ? Math.max(42, column.implicitHeight) : 0

    VelkGlyph {
        id: glyph
        iconText: VelkIcons.mic
        tint: VelkTheme.colors.accent
        size: 42
    }
    Column {
        id: column
        anchors.left: glyph.right
        anchors.leftMargin: 14
        anchors.right: parent.right
        spacing: 3
        VelkText {
            objectName: "virtualMicTitle"
            width: column.width
            role: "label"
            size: 15
            weight: Font.Medium
            text: row.words.title
        }
        VelkText {
            objectName: "virtualMicText"
            width: column.width
            role: "bodySmall"
            wrapMode: Text.WordWrap
            maximumLineCount: 4
            color: row.words.failed ? VelkTheme.colors.warning : VelkTheme.colors.textSecondary
            text: row.words.text
        }
        Item { width: 1; height: 7; visible: button.visible }
        VelkButton {
            id: button
            objectName: "virtualMicAdd"
            visible: row.words.button !== ""
            small: true
            tone: "secondary"
            loading: row.controls.installing
            text: row.words.button
            onClicked: row.controls.installVirtualMic()
        }
    }
}
