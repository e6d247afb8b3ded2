import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Transfers

// The files this computer is sending and receiving, then the history of finished ones. It
// follows every change of the transfer list; a send that can still be stopped has a Stop button.
Flickable {
    id: page

    property VelkTransferRows rows: null
    readonly property bool scrolled: page.contentY > 2
    readonly property real side: page.width < 600 ? 16 : 28

    objectName: "transfersPage"
    contentHeight: column.height + 24 + 120
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: page.side
        y: 24
        width: page.width - 2 * page.side

        Item {
            width: parent.width
            height: heading.height
            Column {
                id: heading
                VelkText { text: qsTr("Transfers"); role: "headline"; color: VelkTheme.colors.text }
                Item { width: 1; height: 6 }
                VelkText {
                    objectName: "transfersSubtitle"
                    text: page.rows ? page.rows.subtitle : ""
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                }
            }
            VelkButton {
                objectName: "clearHistory"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: page.rows !== null && page.rows.history.length > 0
                tone: "ghost"
                compact: true
                text: qsTr("Clear history")
                onClicked: page.rows.clearHistory()
            }
        }
        Item { width: 1; height: 28 }

        VelkEmpty {
            width: parent.width
            visible: page.rows === null || (page.rows.moving.length === 0 && page.rows.history.length === 0)
            title: qsTr("Nothing moving right now")
            body: qsTr("Files you send to a device or receive from one show up here.")
            iconText: VelkIcons.swapVert
        }

        Column {
            width: parent.width
            visible: page.rows !== null && page.rows.moving.length > 0
            VelkEyebrow { width: parent.width; label: qsTr("Moving now") }
            Item { width: 1; height: 12 }
            Repeater {
                // Counted rather than the list itself: the list is new at every step of
                // progress, and a new list would make every row anew, so a press on Stop could
                // end on another row than the one it began on.
                model: page.rows ? page.rows.moving.length : 0
                delegate: VelkTransferRow {
                    required property int index
                    width: column.width
                    rows: page.rows
                    entry: (page.rows && page.rows.moving[index]) || ({})
                }
            }
            Item { width: 1; height: 24 }
        }
        Column {
            width: parent.width
            visible: page.rows !== null && page.rows.history.length > 0
            VelkEyebrow { width: parent.width; label: qsTr("History") }
            Item { width: 1; height: 12 }
            Repeater {
                // Counted, as above.
                model: page.rows ? page.rows.history.length : 0
                delegate: VelkTransferRow {
                    required property int index
                    width: column.width
                    rows: page.rows
                    entry: (page.rows && page.rows.history[index]) || ({})
                }
            }
        }
    }
}
