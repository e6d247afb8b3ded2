pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// Calling one number: WhatsApp (and its video call) where the phone and the contact have it,
// and a plain call always.
Row {
    id: buttons

    property CallsPageModel model
    property string number: ""
    property string label: ""
    property bool whatsapp: false
    property bool video: false

    spacing: 2
    VelkIconButton {
        visible: buttons.whatsapp
        size: 38; iconSize: 18
        iconText: VelkIcons.chat
        tooltip: qsTr("WhatsApp call")
        onClicked: buttons.model.callWhatsapp(buttons.number, buttons.label, false)
    }
    VelkIconButton {
        visible: buttons.whatsapp && buttons.video
        size: 38; iconSize: 18
        iconText: VelkIcons.videocam
        tooltip: qsTr("WhatsApp video call")
        onClicked: buttons.model.callWhatsapp(buttons.number, buttons.label, true)
    }
    VelkIconButton {
        objectName: "callButton"
        size: 38; iconSize: 18
        iconText: VelkIcons.call
        tooltip: qsTr("Call")
        onClicked: buttons.model.dial(buttons.number, buttons.label)
    }
}
