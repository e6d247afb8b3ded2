pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// A phone's texts: its threads (searchable), one conversation at a time with older texts as
// you scroll up, sending (on a chosen SIM), and a new conversation to a contact or a number.
PhoneShell {
    id: view

    property string deviceId: ""
    property string deviceName: ""
    property MessagesPageModel model: MessagesPageModel { deviceId: view.deviceId; deviceName: view.deviceName }
    readonly property bool wide: view.width >= 700
    readonly property bool paneOpen: view.model.composing || view.model.isOpen
    readonly property bool blocked: view.model.phone.blocked !== ""

    objectName: "messagesView"
    iconText: VelkIcons.chat
    title: !view.wide && view.paneOpen ? (view.model.composing ? qsTr("New message") : view.model.openName)
                                       : qsTr("Messages")
    subtitle: !view.wide && view.model.isOpen && view.model.openAddress !== view.model.openName
              ? view.model.openAddress : view.deviceName
    canGoBack: !view.blocked && !view.wide && view.paneOpen
    onBackAsked: view.model.closePane()
    actions: [
        VelkButton {
            objectName: "newMessage"
            visible: !view.blocked && (view.wide || !view.paneOpen)
            compact: true
            tone: "secondary"
            text: qsTr("New")
            actionable: view.model.canSend
            onClicked: view.model.composing = true
        }
    ]

    Component.onCompleted: view.model.start()
    Component.onDestruction: view.model.stop()
    Connections {
        target: view.model
        function onSendFailed(why) { VelkToasts.show(why, VelkToasts.Danger) }
    }

    PhoneBlock {
        objectName: "messagesBlocked"
        anchors.fill: parent
        visible: view.blocked
        loading: view.model.phone.blocked === "loading"
        title: view.model.phone.blockTitle
        body: view.model.phone.blockText
        button: view.model.phone.blockButton
        iconText: VelkIcons.chat
        onPressed: view.model.phone.readPhone()
    }

    Item {
        anchors.fill: parent
        visible: !view.blocked
        PhoneThreadList {
            id: threads
            width: view.wide ? 320 : parent.width
            height: parent.height
            visible: view.wide || !view.paneOpen
            model: view.model
        }
        Rectangle {
            visible: view.wide
            x: 320
            width: 1
            height: parent.height
            color: VelkTheme.colors.hairline
        }
        Item {
            id: pane
            x: view.wide ? 321 : 0
            width: parent.width - x
            height: parent.height
            visible: view.wide || view.paneOpen
            PhoneNewMessage {
                anchors.fill: parent
                visible: view.model.composing
                model: view.model
            }
            VelkEmpty {
                anchors.centerIn: parent
                width: Math.min(parent.width, 400)
                visible: !view.model.composing && !view.model.isOpen
                title: qsTr("Pick a conversation")
                body: qsTr("Or start a new one to any number.")
                iconText: VelkIcons.chat
            }
            PhoneConversation {
                anchors.fill: parent
                visible: !view.model.composing && view.model.isOpen && view.model.conversation !== null
                conversation: view.model.conversation
                page: view.model
                deviceName: view.deviceName
            }
        }
    }
}
