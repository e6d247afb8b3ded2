import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// One file or folder of a file page, drawn as a tile of the grid or a row of the list. Presses
// go to the page's selection rules; a double click opens the item. It reads its selected state
// from the page, so a selection change redraws only the items on screen.
Item {
    id: item

    required property VelkWorkspacePage page
    required property int itemIndex
    property bool asRow: false
    property bool wide: true

    signal open(var entry)
    // A press: the page takes the keyboard so arrows and typing act on its items.
    signal pressedItem()
    // A secondary click: `at` in the item's own coordinates.
    signal menuAsked(point at)

    readonly property var entry: item.page.itemCount >= 0 ? item.page.entry(item.itemIndex) : ({})
    readonly property string path: item.entry.path !== undefined ? item.entry.path : ""
    readonly property bool isFolder: item.entry.folder === true
    readonly property bool selected: item.page.selectionRevision >= 0 && item.page.isSelected(item.path)
    readonly property bool hovered: mouse.containsMouse
    // A press that moved 6 points drags the selection out.
    property point pressedAt
    property bool dragging: false

    objectName: "fileItem:" + (item.entry.name !== undefined ? item.entry.name : "")
    Accessible.role: Accessible.Button
    Accessible.name: item.entry.name !== undefined ? item.entry.name : ""
    Accessible.description: item.isFolder ? qsTr("Folder") : item.entry.line !== undefined ? item.entry.line : ""
    Accessible.selectable: true
    Accessible.selected: item.selected
    Accessible.onPressAction: item.open(item.entry)

    VelkFolderCount {
        id: count
        path: item.isFolder ? item.path : ""
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function (event) {
            item.pressedItem()
            if (event.button === Qt.RightButton) {
                item.menuAsked(Qt.point(event.x, event.y))
                return
            }
            item.pressedAt = Qt.point(event.x, event.y)
            item.dragging = false
            item.page.itemDown(item.path, (event.modifiers & Qt.ShiftModifier) !== 0,
                               (event.modifiers & Qt.ControlModifier) !== 0)
        }
        onPositionChanged: function (event) {
            if (item.dragging || (mouse.pressedButtons & Qt.LeftButton) === 0)
                return
            const dx = event.x - item.pressedAt.x
            const dy = event.y - item.pressedAt.y
            if (dx * dx + dy * dy < 36)
                return
            item.dragging = true
            if (!item.page.isSelected(item.path))
                item.page.selectOnly(item.path)
            // The release after a drag neither collapses nor toggles the selection.
            item.page.itemUp(item.path, true)
            VelkPageCommands.dragOut(item.page.picked())
        }
        onReleased: function (event) {
            if (event.button === Qt.LeftButton)
                item.page.itemUp(item.path, item.dragging)
        }
        onDoubleClicked: function (event) {
            if (event.button === Qt.LeftButton && !item.dragging)
                item.open(item.entry)
        }
    }

    // The tile of the grid.
    Rectangle {
        id: tile
        visible: !item.asRow
        anchors.fill: parent
        radius: 16
        color: item.selected ? Qt.alpha(VelkTheme.colors.accent, 0.10)
             : item.hovered ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
        border.width: 1.2
        border.color: item.selected ? VelkTheme.colors.accent : "transparent"

        Item {
            id: picture
            x: item.selected ? 5 : 0
            y: item.selected ? 5 : 0
            width: parent.width - 2 * x
            height: parent.height - 2 * y - caption.height
            clip: true

            // The file's picture: its thumbnail once made, its kind's card until then.
            VelkFileThumb {
                visible: !item.isFolder
                anchors.fill: parent
                path: item.isFolder ? "" : item.path
                size: Math.max(parent.width, parent.height)
                radius: 13
                tile: false
                Accessible.ignored: true
            }
            Rectangle {
                visible: item.isFolder
                anchors.fill: parent
                radius: 13
                color: Qt.alpha("#FFDE8C", 0.28)
                // The folder's newest pictures fanned out, the folder art while it has none.
                VelkFolderPeek {
                    anchors.fill: parent
                    anchors.margins: 10
                    path: item.isFolder ? item.path : ""
                    spread: item.hovered
                    icon: Component {
                        Item {
                            VelkFolderArt {
                                anchors.centerIn: parent
                                size: Math.min(parent.width, parent.height) * 0.6
                                tint: "#FFDE8C"
                            }
                        }
                    }
                }
            }
        }
        Column {
            id: caption
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 2 + picture.x
            anchors.rightMargin: picture.x
            anchors.bottomMargin: 2 + picture.y
            topPadding: 8
            spacing: 4
            VelkText {
                width: parent.width
                role: "label"
                size: 13
                weight: Font.DemiBold
                textFormat: Text.PlainText
                text: item.entry.name !== undefined ? item.entry.name : ""
            }
            VelkText {
                id: line
                width: parent.width
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textTertiary
                textFormat: Text.PlainText
                text: item.isFolder ? count.text : item.entry.line !== undefined ? item.entry.line : ""
                MouseArea {
                    id: lineHover
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
                VelkTooltip {
                    text: item.isFolder ? count.tooltip : item.entry.tooltip !== undefined ? item.entry.tooltip : ""
                    shown: lineHover.containsMouse && text !== ""
                }
            }
        }
    }

    // The row of the list.
    Rectangle {
        id: row
        visible: item.asRow
        anchors.fill: parent
        radius: 12
        color: item.selected ? Qt.alpha(VelkTheme.colors.accent, 0.10)
             : item.hovered ? Qt.alpha(VelkTheme.colors.text, 0.03) : "transparent"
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
            Item {
                width: 46
                height: parent.height
                VelkFileThumb {
                    visible: !item.isFolder
                    anchors.centerIn: parent
                    width: 46
                    height: 46
                    path: item.isFolder ? "" : item.path
                    size: 46
                    radius: 10
                    tile: true
                    Accessible.ignored: true
                }
                VelkFolderArt {
                    visible: item.isFolder
                    anchors.centerIn: parent
                    size: 40
                    tint: "#FFDE8C"
                }
            }
            Item { width: 14; height: 1 }
            Column {
                width: row.width - 8 - 46 - 14 - (item.wide ? 162 : 0) - 76 - 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                VelkText {
                    width: parent.width
                    role: "label"
                    size: 13.5
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    text: item.entry.name !== undefined ? item.entry.name : ""
                }
                VelkText {
                    width: parent.width
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textTertiary
                    text: item.entry.label !== undefined ? item.entry.label : ""
                }
            }
            VelkText {
                visible: item.wide
                width: 150
                anchors.verticalCenter: parent.verticalCenter
                role: "meta"
                size: 12
                color: VelkTheme.colors.textSecondary
                text: item.entry.when !== undefined ? item.entry.when : ""
            }
            Item { visible: item.wide; width: 12; height: 1 }
            VelkText {
                id: sizeColumn
                width: 76
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                role: "meta"
                size: 12
                color: VelkTheme.colors.textSecondary
                text: item.isFolder ? count.text : item.entry.size !== undefined ? item.entry.size : ""
                MouseArea {
                    id: sizeHover
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
                VelkTooltip {
                    text: item.isFolder ? count.tooltip : ""
                    shown: sizeHover.containsMouse && text !== ""
                }
            }
        }
    }

    // Files dropped on a folder land inside it.
    VelkDropGlow {
        objectName: "folderDrop"
        anchors.fill: parent
        visible: item.isFolder
        radius: item.asRow ? 12 : 18
        folder: item.isFolder ? item.path : ""
        active: item.isFolder && item.page.active
        onLanded: function (created) { item.page.landed(created) }
    }
}
