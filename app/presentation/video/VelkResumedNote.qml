import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// "Started at 1:23" with a "Start over" button, over a video that opened where it stopped.
Rectangle {
    id: note

    property string text: ""

    signal startOver()

    implicitWidth: row.implicitWidth + 14 + 4
    implicitHeight: 40
    radius: 999
    color: Qt.rgba(0, 0, 0, 0.7)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.24)

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            text: note.text
            role: "meta"
            color: "white"
        }
        T.AbstractButton {
            id: startOver
            objectName: "startOver"
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.StrongFocus
            implicitWidth: label.implicitWidth + 20
            implicitHeight: 32
            Accessible.role: Accessible.Button
            Accessible.name: "Start over"
            Accessible.onPressAction: note.startOver()
            onClicked: note.startOver()
            VelkText {
                id: label
                anchors.centerIn: parent
                text: "Start over"
                role: "label"
                color: VelkTheme.colors.accent2
            }
            VelkFocusRing { shown: startOver.visualFocus }
        }
    }
}
