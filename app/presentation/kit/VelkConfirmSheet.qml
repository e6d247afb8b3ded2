import QtQuick
import Parvolan.Theme

// A yes-or-no question: a glyph, the title, the message, and Cancel beside the confirm button
// (in the danger tone for destructive questions). Closes with true or false.
Column {
    id: confirm

    property var sheet: null
    property string title: ""
    property string message: ""
    property string confirmLabel: qsTr("Confirm")
    property string iconText: "!"
    property bool danger: true

    padding: 20
    topPadding: 4
    bottomPadding: 16
    spacing: 0

    Row {
        width: confirm.width - 40
        spacing: 14
        VelkPopIn {
            width: 46
            height: 46
            VelkGlyph {
                size: 46
                iconText: confirm.iconText
                tint: confirm.danger ? VelkTheme.colors.danger : VelkTheme.colors.accentText
            }
        }
        VelkText {
            width: parent.width - 60
            anchors.verticalCenter: parent.verticalCenter
            text: confirm.title
            role: "title"
            wrapMode: Text.Wrap
            maximumLineCount: 3
        }
    }
    Item { width: 1; height: 14 }
    VelkText {
        width: confirm.width - 40
        text: confirm.message
        role: "body"
        color: VelkTheme.colors.textSecondary
        wrapMode: Text.Wrap
        maximumLineCount: 8
    }
    Item { width: 1; height: 22 }
    Row {
        width: confirm.width - 40
        spacing: 12
        VelkButton {
            objectName: "cancel"
            width: (parent.width - 12) / 2
            tone: "secondary"
            text: qsTr("Cancel")
            onClicked: if (confirm.sheet) confirm.sheet.close(false)
        }
        VelkButton {
            objectName: "confirm"
            width: (parent.width - 12) / 2
            tone: confirm.danger ? "danger" : "signal"
            text: confirm.confirmLabel
            focus: true
            onClicked: if (confirm.sheet) confirm.sheet.close(true)
        }
    }
}
