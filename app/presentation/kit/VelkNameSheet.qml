import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Asks for a name: the field starts with `value`, its stem selected (report of report.pdf).
// Save or Enter closes with the text as typed; Cancel closes with nothing.
Column {
    id: nameSheet

    property var sheet: null
    property string title: ""
    property string value: ""
    readonly property alias field: input

    padding: 20
    topPadding: 4
    spacing: 0

    Row {
        width: nameSheet.width - 40
        spacing: 14
        VelkPopIn {
            width: 44
            height: 36
            VelkFolderArt { size: 44; tint: "#FFDE8C" }
        }
        VelkText {
            width: parent.width - 58
            anchors.verticalCenter: parent.verticalCenter
            text: nameSheet.title
            role: "title"
        }
    }
    Item { width: 1; height: 18 }
    Rectangle {
        width: nameSheet.width - 40
        height: 52
        radius: 14
        color: VelkTheme.colors.surfaceRaised
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? VelkTheme.colors.accentText : VelkTheme.colors.hairline
        TextInput {
            id: input
            objectName: "nameField"
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            verticalAlignment: TextInput.AlignVCenter
            text: nameSheet.value
            focus: true
            clip: true
            color: VelkTheme.colors.text
            selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.32)
            selectedTextColor: VelkTheme.colors.text
            font.family: VelkTheme.type.body(VelkTheme.colors.text).family
            font.pixelSize: 16
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Name")
            Component.onCompleted: {
                input.select(0, VelkRules.nameSelectionEnd(input.text))
                input.forceActiveFocus()
            }
            onAccepted: if (nameSheet.sheet) nameSheet.sheet.close(input.text)
            VelkText {
                visible: input.text === ""
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Name")
                role: "body"
                size: 16
                color: VelkTheme.colors.textTertiary
            }
        }
    }
    Item { width: 1; height: 18 }
    Row {
        width: nameSheet.width - 40
        spacing: 12
        VelkButton {
            objectName: "cancel"
            width: (parent.width - 12) / 2
            tone: "secondary"
            text: qsTr("Cancel")
            onClicked: if (nameSheet.sheet) nameSheet.sheet.close(null)
        }
        VelkButton {
            objectName: "save"
            width: (parent.width - 12) / 2
            tone: "primary"
            text: qsTr("Save")
            onClicked: if (nameSheet.sheet) nameSheet.sheet.close(input.text)
        }
    }
    Item { width: 1; height: 20 }
}
