import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A kind cleaned in one tap: its tile, title and size, what it is, and the button that cleans
// it. The card itself does nothing on a tap; the button does. `entry` is one of the page
// model's `quick` rows.
VelkCard {
    id: card

    property var entry: ({})
    signal cleanWanted()

    leftPadding: 14
    topPadding: 12
    rightPadding: 12
    bottomPadding: 12
    Accessible.name: card.entry.line

    Row {
        width: card.availableWidth
        spacing: 12
        VelkKindTile {
            id: tile
            anchors.verticalCenter: parent.verticalCenter
            size: 42
            kind: card.entry.tint
            iconText: card.entry.icon
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - tile.width - button.width - 2 * parent.spacing - 10
            VelkText {
                width: parent.width
                text: card.entry.line
                role: "titleSmall"
                color: VelkTheme.colors.text
            }
            Item { width: 1; height: 2 }
            VelkText {
                width: parent.width
                text: card.entry.description
                role: "meta"
                size: 12.5
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
        }
        Item { width: 10 - parent.spacing; height: 1 }
        VelkButton {
            id: button
            objectName: "quickButton"
            anchors.verticalCenter: parent.verticalCenter
            compact: true
            text: card.entry.button
            tone: card.entry.kind === "trash" ? "danger" : "primary"
            loading: card.entry.busy
            Accessible.name: card.entry.button + " " + card.entry.title
            onClicked: card.cleanWanted()
        }
    }
}
