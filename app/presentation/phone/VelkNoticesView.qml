pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The notifications one device mirrors here: read them, open one there, press one of its
// buttons, answer one, clear one or all.
PhoneShell {
    id: view

    property string deviceId: ""
    property string deviceName: ""
    property NoticesPageModel model: NoticesPageModel { deviceId: view.deviceId; deviceName: view.deviceName }

    objectName: "noticesView"
    title: qsTr("Notifications")
    subtitle: view.model.subtitle
    iconText: VelkIcons.notifications
    actions: [
        VelkButton {
            objectName: "clearAllNotices"
            visible: view.model.count > 0
            compact: true
            tone: "secondary"
            text: qsTr("Clear all")
            onClicked: view.model.clearAll()
        }
    ]

    PhoneBlock {
        anchors.fill: parent
        visible: view.model.emptyTitle !== ""
        title: view.model.emptyTitle
        body: view.model.emptyText
        iconText: VelkIcons.notifications
    }
    ListView {
        id: list
        objectName: "noticeList"
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        visible: view.model.emptyTitle === ""
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        model: view.model.rows
        delegate: noticeRow
    }

    Component {
        id: noticeRow
        Item {
            id: row
            required property var modelData
            required property int index
            property bool replying: false
            objectName: "noticeRow"
            width: ListView.view.width
            height: content.height + 24

            Rectangle {
                anchors.fill: parent
                color: tap.containsMouse && row.modelData.canOpen ? Qt.alpha(VelkTheme.colors.text, 0.04) : "transparent"
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                hoverEnabled: true
                enabled: row.modelData.canOpen
                cursorShape: row.modelData.canOpen ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: view.model.open(row.modelData.key)
            }
            Item {
                id: avatar
                x: 16
                y: 12
                width: 40
                height: 40
                PhoneFace {
                    name: row.modelData.face
                    picture: row.modelData.avatar !== "" ? row.modelData.avatar : row.modelData.icon
                    size: 40
                    square: row.modelData.avatar === ""
                }
                PhoneFace {
                    visible: row.modelData.avatar !== "" && row.modelData.icon !== ""
                    x: 26
                    y: 26
                    name: row.modelData.head
                    picture: row.modelData.icon
                    size: 18
                    square: true
                }
            }
            Column {
                id: content
                x: avatar.x + 52
                y: 12
                width: row.width - x - 60
                spacing: 3
                Item {
                    width: parent.width
                    height: headLine.height
                    VelkText {
                        id: headLine
                        width: parent.width - ago.width - 8
                        role: "meta"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: VelkTheme.colors.textSecondary
                        text: row.modelData.head
                    }
                    VelkText {
                        id: ago
                        anchors.right: parent.right
                        role: "meta"
                        color: VelkTheme.colors.textSecondary
                        text: row.modelData.ago
                    }
                }
                VelkText {
                    objectName: "noticeTitle"
                    visible: row.modelData.title !== ""
                    width: parent.width
                    role: "titleSmall"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: row.modelData.title
                }
                VelkText {
                    objectName: "noticeText"
                    visible: row.modelData.text !== ""
                    width: parent.width
                    role: "bodySmall"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 4
                    text: row.modelData.text
                }
                Flow {
                    visible: !row.replying && row.modelData.actions.length > 0
                    width: parent.width
                    spacing: 6
                    topPadding: 4
                    Repeater {
                        model: row.modelData.actions
                        VelkButton {
                            required property var modelData
                            objectName: "noticeAction"
                            compact: true
                            tone: "secondary"
                            iconText: modelData.reply ? VelkIcons.reply : ""
                            text: modelData.title
                            onClicked: {
                                if (modelData.reply)
                                    row.replying = true
                                else
                                    view.model.act(row.modelData.key, modelData.index)
                            }
                        }
                    }
                }
                Row {
                    visible: row.replying
                    width: parent.width
                    spacing: 6
                    VelkSearchField {
                        id: replyField
                        objectName: "noticeReply"
                        width: parent.width - 50
                        compact: true
                        hint: qsTr("Reply")
                        onSubmitted: row.send()
                    }
                    VelkIconButton {
                        objectName: "noticeReplySend"
                        iconText: VelkIcons.send
                        tooltip: qsTr("Send")
                        onClicked: row.send()
                    }
                }
            }
            VelkIconButton {
                objectName: "noticeClear"
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 8
                size: 36
                iconSize: 18
                iconText: VelkIcons.close
                tooltip: qsTr("Clear")
                onClicked: view.model.dismiss(row.modelData.key)
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: VelkTheme.colors.hairline }

            function send() {
                if (view.model.reply(row.modelData.key, replyField.text)) {
                    replyField.text = ""
                    row.replying = false
                }
            }
            onReplyingChanged: if (row.replying) replyField.input.forceActiveFocus()
        }
    }
}
