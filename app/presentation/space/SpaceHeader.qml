import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The storage card at the top of the space page: how much is free, how much is used, and how
// much cleaning could give back. `figures` is the page model's `header`.
VelkCard {
    id: card

    property var figures: ({})

    leftPadding: 20
    rightPadding: 20
    topPadding: 18
    bottomPadding: 18
    Accessible.name: qsTr("Storage")

    Column {
        width: card.availableWidth
        spacing: 0

        Item {
            width: parent.width
            height: Math.max(eyebrow.height, badge.height)
            VelkEyebrow {
                id: eyebrow
                anchors.verticalCenter: parent.verticalCenter
                label: qsTr("Storage")
            }
            VelkBadge {
                id: badge
                objectName: "storageBadge"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: card.figures.badge !== ""
                label: card.figures.badge
                tint: card.figures.low ? VelkTheme.colors.warning : VelkTheme.colors.accentText
                iconText: card.figures.low ? VelkIcons.warning : ""
            }
        }
        Item { width: 1; height: 12 }
        Row {
            objectName: "freeFigure"
            Accessible.role: Accessible.StaticText
            Accessible.name: card.figures.figure + (card.figures.unit !== "" ? " " + card.figures.unit : "")
            VelkText {
                id: figure
                text: card.figures.figure
                role: "display"
                size: 44
                color: VelkTheme.colors.text
            }
            VelkText {
                anchors.baseline: figure.baseline
                visible: card.figures.unit !== ""
                text: "  " + card.figures.unit
                role: "title"
                size: 18
                color: VelkTheme.colors.textSecondary
            }
        }
        Column {
            width: parent.width
            visible: card.figures.known
            Item { width: 1; height: 4 }
            VelkText {
                text: card.figures.usedLine
                role: "meta"
                size: 12.5
                color: VelkTheme.colors.textSecondary
            }
            Item { width: 1; height: 14 }
            VelkLiquidBar {
                width: parent.width
                height: 10
                value: card.figures.usedRatio
                tint: card.figures.low ? VelkTheme.colors.warning : "transparent"
            }
        }
        Column {
            width: parent.width
            visible: card.figures.canFreeLine !== ""
            Item { width: 1; height: 14 }
            Row {
                spacing: 8
                VelkIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: VelkIcons.checkCircle
                    size: 16
                    color: VelkTheme.colors.success
                }
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.figures.canFreeLine
                    role: "bodySmall"
                    color: VelkTheme.colors.text
                }
            }
        }
    }
}
