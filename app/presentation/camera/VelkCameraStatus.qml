import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// What a camera page says while it shows no picture: a spinner while it connects, or the stopped
// camera with "Try again".
Column {
    id: status

    property bool failed: false
    property string text: ""
    signal retryWanted()

    spacing: 18

    VelkSpinner { visible: !status.failed; anchors.horizontalCenter: parent.horizontalCenter; color: "white" }
    VelkIcon {
        visible: status.failed
        anchors.horizontalCenter: parent.horizontalCenter
        glyph: VelkIcons.error; size: 44; color: Qt.rgba(1, 1, 1, 0.7)
    }
    VelkText {
        objectName: "cameraStatusText"
        width: parent.width
        text: status.text
        textFormat: Text.PlainText
        size: 15
        color: "white"
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    VelkButton {
        visible: status.failed
        anchors.horizontalCenter: parent.horizontalCenter
        tone: "secondary"
        text: "Try again"
        onClicked: status.retryWanted()
    }
}
