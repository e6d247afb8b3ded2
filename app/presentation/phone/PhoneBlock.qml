pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Kit

// A centred empty state with an optional secondary button, or a spinner while `loading`.
Item {
    id: block

    property string title: ""
    property string body: ""
    property string iconText: ""
    property string button: ""
    property bool loading: false

    signal pressed()

    VelkSpinner {
        objectName: "phoneSpinner"
        visible: block.loading
        anchors.centerIn: parent
        size: 28
        running: block.loading
    }
    Column {
        visible: !block.loading
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        VelkEmpty {
            objectName: "phoneEmpty"
            width: parent.width
            title: block.title
            body: block.body
            iconText: block.iconText
        }
        VelkButton {
            objectName: "phoneBlockButton"
            visible: block.button !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            tone: "secondary"
            text: block.button
            onClicked: block.pressed()
        }
    }
}
