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
    VelkEmpty {
        objectName: "phoneEmpty"
        visible: !block.loading
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        title: block.title
        body: block.body
        iconText: block.iconText
        action: block.button === "" ? null : buttonComponent
    }
    Component {
        id: buttonComponent
        VelkButton {
            objectName: "phoneBlockButton"
            tone: "secondary"
            text: block.button
            onClicked: block.pressed()
        }
    }
}
