pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// A new conversation: to a contact found on the phone, or to a typed number.
Item {
    id: pane

    property MessagesPageModel model

    VelkSearchField {
        id: to
        objectName: "newMessageTo"
        x: 12
        y: 10
        width: parent.width - 24
        compact: true
        focus: true
        hint: pane.model.canSearch ? qsTr("Name or number") : qsTr("Number")
        onTextChanged: pane.model.search(to.text)
        onSubmitted: pane.model.useTyped(to.text)
        Component.onCompleted: to.input.forceActiveFocus()
    }
    ListView {
        y: to.y + to.height + 8
        width: parent.width
        height: parent.height - y
        clip: true
        header: Item {
            width: ListView.view.width
            height: pane.model.typedRow !== "" ? 52 : 0
            visible: pane.model.typedRow !== ""
            Row {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                VelkIcon { glyph: VelkIcons.dialpad; size: 22; anchors.verticalCenter: parent.verticalCenter }
                VelkText {
                    objectName: "textTyped"
                    anchors.verticalCenter: parent.verticalCenter
                    role: "titleSmall"
                    textFormat: Text.PlainText
                    text: pane.model.typedRow
                }
            }
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: pane.model.useTyped(to.text) }
        }
        model: pane.model.found
        delegate: Item {
            id: row
            required property var modelData
            width: ListView.view.width
            height: 56
            PhoneFace { x: 14; anchors.verticalCenter: parent.verticalCenter; name: row.modelData.face; size: 36 }
            Column {
                x: 62
                anchors.verticalCenter: parent.verticalCenter
                VelkText { role: "titleSmall"; textFormat: Text.PlainText; text: row.modelData.name }
                VelkText { role: "meta"; textFormat: Text.PlainText; color: VelkTheme.colors.textSecondary; text: row.modelData.number }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: pane.model.startNew(row.modelData.number, row.modelData.face !== "" ? row.modelData.face : row.modelData.number)
            }
        }
    }
}
