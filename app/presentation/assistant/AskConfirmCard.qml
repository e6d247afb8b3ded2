import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Assistant

// The confirm card of one proposed change: its question and two buttons while asking, then
// what was done with Undo, then how it ended. Nothing changes on disk before the verb button.
Rectangle {
    id: confirm

    property VelkAskCard card: null
    readonly property string step: confirm.card ? confirm.card.step : ""

    objectName: "askConfirmCard"
    radius: 14
    color: confirm.step === "asking" ? Qt.alpha(VelkTheme.colors.accent, 0.08) : VelkTheme.colors.surfaceRaised
    border.width: 1
    border.color: VelkTheme.colors.hairline
    height: body.height + 28
    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(260) } }

    Column {
        id: body
        x: 14
        y: 14
        width: confirm.width - 28
        spacing: 12

        Row {
            width: parent.width
            spacing: 10
            VelkIcon {
                anchors.verticalCenter: parent.verticalCenter
                size: 20
                color: confirm.card && confirm.card.warned ? VelkTheme.colors.warning
                       : confirm.card && confirm.card.danger && confirm.step === "asking" ? VelkTheme.colors.danger
                       : VelkTheme.colors.accentText
                glyph: confirm.step === "asking" || confirm.step === "working"
                       ? (confirm.card && confirm.card.danger ? VelkIcons.deleteIcon : VelkIcons.edit)
                       : confirm.card && confirm.card.warned ? VelkIcons.warning : VelkIcons.check
            }
            VelkText {
                objectName: "askCardText"
                width: parent.width - 30
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                // The question names files and folders: plain text.
                textFormat: Text.PlainText
                role: "label"
                weight: confirm.step === "asking" || confirm.step === "working" ? Font.DemiBold : Font.Normal
                text: !confirm.card ? ""
                      : confirm.step === "asking" || confirm.step === "working" ? confirm.card.question
                      : confirm.card.result
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Row {
            visible: confirm.step === "asking" || confirm.step === "working"
            spacing: 10
            VelkButton {
                objectName: "askCancel"
                small: true
                tone: "ghost"
                text: confirm.card ? confirm.card.cancelLabel : ""
                actionable: confirm.step === "asking"
                onClicked: confirm.card.cancel()
            }
            VelkButton {
                objectName: "askConfirm"
                small: true
                tone: confirm.card && confirm.card.danger ? "danger" : "primary"
                text: confirm.card ? confirm.card.verb : ""
                loading: confirm.step === "working"
                actionable: confirm.step === "asking"
                onClicked: confirm.card.confirm()
            }
        }
        VelkButton {
            objectName: "askUndo"
            visible: confirm.card !== null && (confirm.card.canUndo || confirm.step === "undoing")
            small: true
            tone: "secondary"
            text: qsTr("Undo")
            loading: confirm.step === "undoing"
            onClicked: confirm.card.undo()
        }
    }
}
