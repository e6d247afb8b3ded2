import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The one row of every file list, on this computer's pages and on a device's: the picture, the
// name with its star, the kind, the modified time when wide, the size or item count, and the
// options button (the check in its place while a selected row is being picked). It holds no
// state: the item around it passes every flag and takes the presses.
Rectangle {
    id: entryRow

    // The 46-point picture at the start.
    property Component leading: null
    property string title: ""
    property string kind: ""
    property string when: ""
    // The size of a file, or a folder's item count, with a tooltip for a count that failed.
    property string amount: ""
    property string amountTip: ""
    property bool starred: false
    property bool selected: false
    property bool hovered: false
    // Pick mode: a selected row shows the check instead of its options button.
    property bool selecting: false
    property bool wide: true
    // False where the row has no menu: the row keeps the button's room.
    property bool hasOptions: true
    readonly property bool checked: entryRow.selected && entryRow.selecting

    // The options button: `anchor` in the overlay host's coordinates.
    signal menuAnchored(rect anchor)

    radius: 12
    color: entryRow.selected ? Qt.alpha(VelkTheme.colors.accent, 0.10)
         : entryRow.hovered ? Qt.alpha(VelkTheme.colors.text, 0.03) : "transparent"
    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: VelkTheme.colors.hairline
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 0
        Loader {
            width: 46
            height: parent.height
            sourceComponent: entryRow.leading
        }
        Item { width: 14; height: 1 }
        Column {
            width: entryRow.width - 8 - 46 - 14 - (entryRow.wide ? 162 : 0) - 76 - 6 - 36
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Row {
                width: parent.width
                spacing: 6
                VelkText {
                    objectName: "entryRowTitle"
                    width: Math.min(implicitWidth, parent.width - (star.visible ? 20 : 0))
                    role: "label"
                    size: 13.5
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    text: entryRow.title
                }
                VelkIcon {
                    id: star
                    objectName: "rowStar"
                    visible: entryRow.starred
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: VelkIcons.star
                    filled: true
                    size: 14
                    color: VelkTheme.colors.warning
                }
            }
            VelkText {
                width: parent.width
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textTertiary
                textFormat: Text.PlainText
                text: entryRow.kind
            }
        }
        VelkText {
            visible: entryRow.wide
            width: 150
            anchors.verticalCenter: parent.verticalCenter
            role: "meta"
            size: 12
            color: VelkTheme.colors.textSecondary
            textFormat: Text.PlainText
            text: entryRow.when
        }
        Item { visible: entryRow.wide; width: 12; height: 1 }
        VelkText {
            objectName: "entryRowAmount"
            width: 76
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            role: "meta"
            size: 12
            color: VelkTheme.colors.textSecondary
            textFormat: Text.PlainText
            text: entryRow.amount
            VelkHoverTip {
                anchors.fill: parent
                text: entryRow.amountTip
            }
        }
        Item { width: 6; height: 1 }
        Item {
            width: 36
            height: parent.height
            VelkMoreButton {
                visible: entryRow.hasOptions && !entryRow.checked
                anchors.centerIn: parent
                label: entryRow.title
                onMenuAsked: function (anchor) { entryRow.menuAnchored(anchor) }
            }
            Loader {
                active: entryRow.checked
                anchors.centerIn: parent
                sourceComponent: VelkEntryCheck {}
            }
        }
    }
}
