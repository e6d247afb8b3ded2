import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A connected device's storage at the root of its files: the used share as a bar, the item count,
// and "Free up space" when the device lets this computer clean it (primary once it is nearly full).
Rectangle {
    id: card

    required property string storageText
    required property real storageFraction
    required property string countText
    required property bool canFreeSpace

    signal freeUpSpace()

    height: storageColumn.height + 24
    radius: 14
    color: VelkTheme.colors.surface
    border.color: VelkTheme.colors.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Storage") + " " + card.storageText

    Column {
        id: storageColumn
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 10
        Item {
            width: parent.width
            height: 20
            Row {
                spacing: 8
                VelkIcon { text: VelkIcons.hardDrive; size: 16 }
                VelkText { role: "label"; size: 13; text: qsTr("Storage") }
            }
            VelkText {
                anchors.right: parent.right
                role: "meta"
                size: 12
                color: VelkTheme.colors.textSecondary
                text: card.storageText
            }
        }
        Rectangle {
            width: parent.width
            height: 6
            radius: 3
            color: VelkTheme.colors.hairline
            Rectangle {
                width: parent.width * Math.max(0, card.storageFraction)
                height: parent.height
                radius: 3
                color: card.storageFraction > 0.92 ? VelkTheme.colors.danger : Qt.alpha(VelkTheme.colors.text, 0.78)
            }
        }
        VelkText { role: "meta"; size: 11.5; color: VelkTheme.colors.textTertiary; text: card.countText }
        VelkButton {
            objectName: "remoteFreeUpSpace"
            visible: card.canFreeSpace
            compact: true
            tone: card.storageFraction > 0.9 ? "primary" : "secondary"
            text: qsTr("Free up space")
            onClicked: card.freeUpSpace()
        }
    }
}
