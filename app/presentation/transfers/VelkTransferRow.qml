import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Transfers

// One transfer: the file's kind, its name, where it goes or comes from and how far it is, then
// Stop or its status.
Item {
    id: row

    // The row's transfer, as the transfer rows list it.
    property var entry: ({})
    property VelkTransferRows rows: null

    height: card.height + 12

    VelkCard {
        id: card
        width: parent.width
        padding: 18

        Row {
            width: card.availableWidth
            spacing: 14

            VelkKindTile {
                anchors.verticalCenter: parent.verticalCenter
                kind: row.entry.kind
                size: 44
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 44 - 28 - end.width
                VelkText {
                    width: parent.width
                    text: row.entry.name
                    textFormat: Text.PlainText
                    role: "label"
                    color: VelkTheme.colors.text
                }
                Item { width: 1; height: 5 }
                VelkText {
                    width: parent.width
                    text: row.entry.detail
                    textFormat: Text.PlainText
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                }
                Item { width: 1; height: row.entry.moving ? 10 : 4 }
                VelkProgressLine {
                    visible: row.entry.moving
                    width: parent.width
                    progress: row.entry.progress
                }
                VelkText {
                    visible: !row.entry.moving
                    text: VelkTheme.date.dayTime(row.entry.when)
                    role: "meta"
                    color: VelkTheme.colors.textTertiary
                }
            }
            Item {
                id: end
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(stop.visible ? stop.implicitWidth : 0, status.visible ? status.implicitWidth : 0)
                height: Math.max(stop.implicitHeight, status.implicitHeight)
                VelkButton {
                    id: stop
                    visible: row.entry.canStop
                    tone: "secondary"
                    compact: true
                    text: qsTr("Stop")
                    onClicked: row.rows.stop(row.entry.id)
                }
                VelkText {
                    id: status
                    visible: !row.entry.canStop
                    text: row.entry.status
                    role: "meta"
                    color: VelkTheme.colors[row.entry.tone]
                    Accessible.name: row.entry.status + " " + row.entry.name
                }
            }
        }
    }
}
