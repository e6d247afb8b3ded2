import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Stands for a phone's unused applications while the phone does not let this program see
// which applications it has not opened.
VelkCard {
    id: card

    signal grantWanted()

    leftPadding: 14
    bottomPadding: 14
    topPadding: 12
    rightPadding: 12

    Column {
        width: card.availableWidth
        Row {
            width: parent.width
            spacing: 12
            VelkKindTile {
                id: tile
                size: 42
                kind: "apps"
                iconText: VelkIcons.apps
            }
            Column {
                width: parent.width - tile.width - parent.spacing
                VelkText { text: qsTr("Apps you don't use"); role: "titleSmall"; color: VelkTheme.colors.text }
                Item { width: 1; height: 2 }
                VelkText {
                    width: parent.width
                    text: qsTr("Turn on Usage access for Parvolan to see which apps you haven't opened in months and how big they are.")
                    role: "meta"
                    size: 12.5
                    color: VelkTheme.colors.textSecondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                }
            }
        }
        Item { width: 1; height: 12 }
        VelkButton {
            compact: true
            tone: "secondary"
            iconText: VelkIcons.verifiedUser
            text: qsTr("Turn on Usage access")
            onClicked: card.grantWanted()
        }
    }
}
