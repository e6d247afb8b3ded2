pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Parvolan.Theme
import Parvolan.Code

// The keys a code file needs that an on-screen keyboard hides on its second and third pages:
// Tab, then brackets, quotes and operators. A key types over the selection of `target` as one
// undoable change; Tab is the page's to apply, as it depends on the file's indentation.
// The keys never take the focus, so the editor and its keyboard stay up while they are pressed.
Rectangle {
    id: row

    required property TextEdit target
    signal tabPressed()

    // Tab first, then the characters.
    readonly property list<string> keys: ["Tab", "{", "}", "(", ")", "[", "]", "<", ">", ";", ":", "\"", "'", "=", "/",
        "\\", "|", "&", "!", "?", "_", "-", "+", "*", "#", "$", "%", "`", "@"]

    function press(key: string) {
        if (key === "Tab") {
            row.tabPressed()
            return
        }
        const start = Math.min(row.target.selectionStart, row.target.selectionEnd)
        edits.replace(start, Math.max(row.target.selectionStart, row.target.selectionEnd), key)
        row.target.cursorPosition = start + key.length
    }

    implicitHeight: 48
    color: VelkTheme.colors.surfaceHigh

    CodeTextEdit {
        id: edits
        document: row.target.textDocument
    }

    ListView {
        id: keys
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: row.keys
        delegate: Button {
            required property string modelData
            y: (keys.height - height) / 2
            width: modelData === "Tab" ? 56 : 40
            focusPolicy: Qt.NoFocus
            text: modelData // markup: ours only: the fixed key list above, none of them a tag
            font.family: "Geist Mono"
            Accessible.name: modelData === "Tab" ? qsTr("Tab") : qsTr("Type %1").arg(modelData)
            onClicked: row.press(modelData)
        }
    }
}
