import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A kind worth a look item by item: its tile, title, size and a line of what is in it. A tap
// anywhere opens its review. `entry` is one of the page model's `look` rows.
VelkCard {
    id: card

    property var entry: ({})

    tappable: true
    leftPadding: 14
    topPadding: 12
    rightPadding: 12
    bottomPadding: 12
    Accessible.name: card.entry.title
    Accessible.description: card.entry.meta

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
            width: parent.width - tile.width - chevron.width - parent.spacing - 4
            Item {
                width: parent.width
                height: name.height
                VelkText {
                    id: name
                    width: parent.width - size.width - 8
                    text: card.entry.title
                    role: "titleSmall"
                    color: VelkTheme.colors.text
                }
                VelkText {
                    id: size
                    anchors.right: parent.right
                    text: card.entry.size
                    role: "titleSmall"
                    color: VelkTheme.colors.text
                }
            }
            Item { width: 1; height: 2 }
            VelkText {
                width: parent.width
                text: card.entry.meta
                role: "meta"
                size: 12.5
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
        }
        VelkIcon {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            glyph: VelkIcons.chevronRight
            color: VelkTheme.colors.textTertiary
        }
    }
}
