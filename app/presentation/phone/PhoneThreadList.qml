pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The phone's threads, in its order, with a search over names, numbers and last texts.
Item {
    id: list

    property MessagesPageModel model

    VelkSearchField {
        id: search
        objectName: "threadSearch"
        x: 12
        y: 10
        width: parent.width - 24
        compact: true
        hint: qsTr("Search messages")
        onTextChanged: list.model.query = search.text
    }
    Item {
        y: search.y + search.height + 8
        width: parent.width
        height: parent.height - y
        PhoneBlock {
            anchors.fill: parent
            visible: !list.model.threadsLoaded || list.model.emptyTitle !== ""
            loading: !list.model.threadsLoaded && list.model.threadsError === ""
            title: list.model.threadsError !== "" ? qsTr("Can't read the texts") : list.model.emptyTitle
            body: list.model.threadsError !== "" ? list.model.threadsError : list.model.emptyText
            button: list.model.threadsError !== "" ? qsTr("Try again") : ""
            iconText: VelkIcons.chat
            onPressed: list.model.loadThreads()
        }
        ListView {
            objectName: "threadList"
            anchors.fill: parent
            anchors.bottomMargin: 8
            visible: list.model.threadsLoaded && list.model.emptyTitle === ""
            clip: true
            model: list.model.threads
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                objectName: "threadRow"
                width: ListView.view.width
                height: 62
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    radius: 14
                    color: row.modelData.open ? Qt.alpha(VelkTheme.colors.accent, 0.14)
                         : rowMouse.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.04) : "transparent"
                }
                PhoneFace {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.modelData.who
                    size: 38
                }
                Column {
                    x: 62
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x - 14
                    spacing: 2
                    Item {
                        width: parent.width
                        height: who.height
                        VelkText {
                            id: who
                            width: parent.width - ago.width - 8
                            role: "titleSmall"
                            weight: row.modelData.unread ? 700 : 600
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            text: row.modelData.who
                        }
                        VelkText {
                            id: ago
                            anchors.right: parent.right
                            role: "meta"
                            color: row.modelData.unread ? VelkTheme.colors.accentText : VelkTheme.colors.textSecondary
                            text: row.modelData.ago
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 6
                        VelkText {
                            width: parent.width - (dot.visible ? 14 : 0)
                            role: "bodySmall"
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: row.modelData.unread ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                            text: row.modelData.snippet
                        }
                        Rectangle {
                            id: dot
                            visible: row.modelData.unread
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8; height: 8; radius: 4
                            color: VelkTheme.colors.accent
                        }
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: list.model.choose(row.index)
                }
            }
        }
    }
}
