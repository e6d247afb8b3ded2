pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// One conversation: texts newest at the bottom with day headings, older ones loaded as you
// scroll up, and the composer.
Item {
    id: conv

    property ConversationModel conversation
    property MessagesPageModel page
    property string deviceName: ""

    PhoneBlock {
        anchors.fill: parent
        anchors.bottomMargin: composer.height
        visible: conv.conversation && (!conv.conversation.loaded || conv.conversation.items.length === 0)
        loading: conv.conversation && !conv.conversation.loaded && conv.conversation.errorText === ""
        title: conv.conversation && conv.conversation.errorText !== "" ? qsTr("Can't read this conversation")
                                                                       : qsTr("New conversation")
        body: conv.conversation && conv.conversation.errorText !== ""
              ? conv.conversation.errorText
              : qsTr("Your text goes from %1 to %2.").arg(conv.deviceName).arg(conv.conversation ? conv.conversation.address : "")
        iconText: VelkIcons.chat
    }
    ListView {
        id: list
        objectName: "messageList"
        width: parent.width
        height: parent.height - composer.height
        visible: conv.conversation && conv.conversation.loaded && conv.conversation.items.length > 0
        clip: true
        verticalLayoutDirection: ListView.BottomToTop
        topMargin: 12
        bottomMargin: 12
        model: conv.conversation ? conv.conversation.items : []
        // Looked at once the scroll settles, never inside the list's own update.
        onContentYChanged: olderCheck.restart()
        delegate: Column {
            id: item
            required property var modelData
            width: ListView.view.width
            VelkText {
                visible: item.modelData.day !== ""
                width: parent.width
                topPadding: 10
                bottomPadding: 10
                horizontalAlignment: Text.AlignHCenter
                role: "meta"
                color: VelkTheme.colors.textSecondary
                text: item.modelData.day
            }
            Item {
                width: parent.width
                height: bubble.height + 4
                Rectangle {
                    id: bubble
                    objectName: "messageBubble"
                    readonly property real widest: 0.76 * (parent.width - 28)
                    x: item.modelData.mine ? parent.width - 14 - width : 14
                    width: Math.min(bubble.widest, Math.max(words.implicitWidth, meta.implicitWidth) + 28)
                    height: words.height + meta.height + 18
                    radius: 18
                    color: item.modelData.mine ? VelkTheme.colors.accent : VelkTheme.colors.surfaceRaised
                    Rectangle {
                        width: 18; height: 18
                        anchors.bottom: parent.bottom
                        anchors.left: item.modelData.mine ? undefined : parent.left
                        anchors.right: item.modelData.mine ? parent.right : undefined
                        radius: 6
                        color: parent.color
                    }
                    TextEdit {
                        id: words
                        x: 14
                        y: 9
                        width: bubble.widest - 28
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: item.modelData.mine ? "white" : VelkTheme.colors.text
                        font.pixelSize: 14
                        text: item.modelData.text
                        Component.onCompleted: width = Math.min(bubble.widest - 28, implicitWidth)
                    }
                    VelkText {
                        id: meta
                        objectName: "messageMeta"
                        x: 14
                        anchors.top: words.bottom
                        role: "meta"
                        size: 11
                        color: item.modelData.state === "failed" ? VelkTheme.colors.danger
                             : item.modelData.mine ? Qt.alpha("white", 0.8) : VelkTheme.colors.textSecondary
                        text: item.modelData.meta
                    }
                }
            }
        }
    }

    Timer { id: olderCheck; interval: 0; onTriggered: conv.checkOlder() }

    Column {
        id: composer
        anchors.bottom: parent.bottom
        width: parent.width
        Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
        VelkText {
            objectName: "cannotSend"
            visible: !conv.page.canSend
            width: parent.width
            padding: 14
            role: "bodySmall"
            wrapMode: Text.Wrap
            text: qsTr("Allow sending SMS on %1 to reply from here.").arg(conv.deviceName)
        }
        PhoneSimPick {
            visible: conv.page.canSend && conv.page.phone.sims.length > 1
            x: 12
            width: Math.min(parent.width - 24, 360)
            sims: conv.page.phone.sims
            chosen: conv.page.sim
            onChose: id => conv.page.pickSim(id)
        }
        Row {
            visible: conv.page.canSend
            x: 12
            width: parent.width - 24
            height: 60
            spacing: 8
            VelkSearchField {
                id: field
                objectName: "messageField"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 52
                hint: qsTr("Text message")
                onSubmitted: conv.send()
            }
            VelkIconButton {
                objectName: "sendMessage"
                anchors.verticalCenter: parent.verticalCenter
                iconText: VelkIcons.send
                tooltip: qsTr("Send")
                actionable: conv.conversation && !conv.conversation.sending
                onClicked: conv.send()
            }
        }
    }

    function checkOlder() {
        if (conv.conversation)
            conv.conversation.maybeOlder(list.contentY - list.originY)
    }
    function send() {
        if (conv.conversation && conv.conversation.send(field.text, conv.page.canSend))
            field.text = ""
        field.input.forceActiveFocus()
    }
}
