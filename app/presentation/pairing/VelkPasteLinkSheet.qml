import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// Paste a connect link, or drop a picture of a code: the link is acted on exactly as the same
// code scanned would be. Codes that open another screen close the sheet first; a refused one
// shows why under the field.
Column {
    id: paste

    property var sheet: null
    // The item that opened the sheet; a pairing or a shared address goes on there.
    property var opener: null
    readonly property alias entry: codeEntry

    padding: 20
    topPadding: 4
    spacing: 0

    VelkCodeEntry {
        id: codeEntry
        opener: paste.opener
        onHandedOver: if (paste.sheet) paste.sheet.close(true)
        onLinked: if (paste.sheet) paste.sheet.close(true)
    }

    Row {
        width: paste.width - 40
        spacing: 14
        VelkGlyph {
            size: 46
            iconText: VelkIcons.link
            tint: VelkTheme.colors.accentText
        }
        Column {
            width: parent.width - 60
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                text: qsTr("Paste a link")
                role: "title"
                color: VelkTheme.colors.text
                Accessible.role: Accessible.Heading
            }
            VelkText {
                width: parent.width
                text: qsTr("From Parvolan on a phone, a computer or %1").arg(codeEntry.webHost)
                role: "meta"
                wrapMode: Text.Wrap
                color: VelkTheme.colors.textSecondary
            }
        }
    }
    Item { width: 1; height: 18 }
    Rectangle {
        width: paste.width - 40
        height: Math.max(52, input.contentHeight + 24)
        radius: 14
        color: VelkTheme.colors.surfaceRaised
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? VelkTheme.colors.accentText : VelkTheme.colors.hairline
        TextEdit {
            id: input
            objectName: "linkField"
            anchors.left: parent.left
            anchors.right: pasteButton.left
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 18
            wrapMode: TextEdit.WrapAnywhere
            textFormat: TextEdit.PlainText
            readOnly: codeEntry.busy
            focus: true
            color: VelkTheme.colors.text
            selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.32)
            font.family: VelkTheme.type.body(VelkTheme.colors.text).family
            font.pixelSize: 15
            text: codeEntry.text
            onTextChanged: codeEntry.text = input.text
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Link")
            Keys.onReturnPressed: codeEntry.submit()
            Keys.onEnterPressed: codeEntry.submit()
            Component.onCompleted: input.forceActiveFocus()
            VelkText {
                visible: input.text === ""
                text: "https://" + codeEntry.webHost + "/connect/\u2026"
                role: "body"
                size: 15
                color: VelkTheme.colors.textTertiary
            }
        }
        VelkIconButton {
            id: pasteButton
            objectName: "pasteButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            size: 48
            iconSize: 22
            iconText: VelkIcons.contentPaste
            tooltip: qsTr("Paste")
            actionable: !codeEntry.busy
            onClicked: codeEntry.pasteFromClipboard()
        }
        DropArea {
            anchors.fill: parent
            keys: ["text/uri-list"]
            onDropped: drop => {
                if (drop.hasUrls && drop.urls.length > 0) {
                    codeEntry.readPicture(drop.urls[0])
                    drop.accept()
                }
            }
        }
    }
    Item {
        width: paste.width - 40
        height: status.visible ? status.height + 12 : 0
        Behavior on height { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.OutCubic } }
        Row {
            id: status
            y: 12
            spacing: 10
            visible: codeEntry.busy || codeEntry.error !== ""
            VelkSpinner { size: 16; visible: codeEntry.busy; running: visible }
            VelkText {
                objectName: "pasteError"
                width: paste.width - 40 - (codeEntry.busy ? 26 : 0)
                text: codeEntry.busy ? codeEntry.busyText : codeEntry.error
                textFormat: Text.PlainText
                role: "bodySmall"
                wrapMode: Text.Wrap
                color: codeEntry.busy ? VelkTheme.colors.textSecondary : VelkTheme.colors.danger
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
    Item { width: 1; height: 10 }
    VelkText {
        width: paste.width - 40
        text: qsTr("Or drop a picture of a code here, or copy one and press Paste.")
        role: "meta"
        wrapMode: Text.Wrap
        color: VelkTheme.colors.textTertiary
    }
    Item { width: 1; height: 18 }
    Row {
        width: paste.width - 40
        spacing: 12
        VelkButton {
            objectName: "pasteCancel"
            width: (parent.width - 12) / 2
            tone: "secondary"
            text: qsTr("Cancel")
            onClicked: if (paste.sheet) paste.sheet.close(false)
        }
        VelkButton {
            objectName: "pasteConnect"
            width: (parent.width - 12) / 2
            text: qsTr("Connect")
            loading: codeEntry.busy
            onClicked: codeEntry.submit()
        }
    }
}
