import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// One file or folder of a file page, drawn as a tile of the grid or a row of the list. Presses
// go to the page's selection rules; a double click opens the fileItem. It reads its selected state
// from the page, so a selection change redraws only the items on screen. Only the face the item
// shows is made (tile or row, file or folder), and tooltips are made when hovered: a screenful
// of tiles is made anew at every few pixels of a fast scroll.
Item {
    id: fileItem

    required property VelkWorkspacePage page
    required property int itemIndex
    property bool asRow: false
    property bool wide: true

    signal open(var entry)
    // A press: the page takes the keyboard so arrows and typing act on its items.
    signal pressedItem()
    // A secondary click: `at` in the item's own coordinates.
    signal menuAsked(point at)
    // The options button: `anchor` in the overlay host's coordinates, where the menu opens.
    signal menuAnchored(rect anchor)

    readonly property var entry: fileItem.page.itemCount >= 0 ? fileItem.page.entry(fileItem.itemIndex) : ({})
    readonly property string path: fileItem.entry.path !== undefined ? fileItem.entry.path : ""
    readonly property bool isFolder: fileItem.entry.folder === true
    readonly property bool selected: fileItem.page.selectionRevision >= 0 && fileItem.page.isSelected(fileItem.path)
    readonly property bool hovered: mouse.containsMouse
    // Pick mode shows a check on the selected items.
    readonly property bool checked: fileItem.selected && VelkWorkspace.selecting
    readonly property bool starred: VelkFavorites.paths.length >= 0 && fileItem.path !== "" && VelkFavorites.contains(fileItem.path)
    readonly property bool isVideo: fileItem.entry.kind === "videos"
    // A press that moved 6 points drags the selection out.
    property point pressedAt
    property bool dragging: false

    objectName: "fileItem:" + (fileItem.entry.name !== undefined ? fileItem.entry.name : "")
    Accessible.role: Accessible.Button
    Accessible.name: fileItem.entry.name !== undefined ? fileItem.entry.name : ""
    Accessible.description: fileItem.isFolder ? qsTr("Folder") : fileItem.entry.line !== undefined ? fileItem.entry.line : ""
    Accessible.selectable: true
    Accessible.selected: fileItem.selected
    Accessible.onPressAction: fileItem.open(fileItem.entry)

    VelkFolderCount {
        id: count
        path: fileItem.isFolder ? fileItem.path : ""
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function (event) {
            fileItem.pressedItem()
            if (event.button === Qt.RightButton) {
                fileItem.menuAsked(Qt.point(event.x, event.y))
                return
            }
            fileItem.pressedAt = Qt.point(event.x, event.y)
            fileItem.dragging = false
            fileItem.page.itemDown(fileItem.path, (event.modifiers & Qt.ShiftModifier) !== 0,
                               (event.modifiers & Qt.ControlModifier) !== 0)
        }
        onPositionChanged: function (event) {
            if (fileItem.dragging || (mouse.pressedButtons & Qt.LeftButton) === 0)
                return
            const dx = event.x - fileItem.pressedAt.x
            const dy = event.y - fileItem.pressedAt.y
            if (dx * dx + dy * dy < 36)
                return
            fileItem.dragging = true
            if (!fileItem.page.isSelected(fileItem.path))
                fileItem.page.selectOnly(fileItem.path)
            // The release after a drag neither collapses nor toggles the selection.
            fileItem.page.itemUp(fileItem.path, true)
            VelkPageCommands.dragOut(fileItem.page.picked())
        }
        onReleased: function (event) {
            if (event.button === Qt.LeftButton)
                fileItem.page.itemUp(fileItem.path, fileItem.dragging)
        }
        onDoubleClicked: function (event) {
            if (event.button === Qt.LeftButton && !fileItem.dragging)
                fileItem.open(fileItem.entry)
        }
    }

    Loader {
        id: face
        anchors.fill: parent
        sourceComponent: fileItem.asRow ? row : fileItem.isFolder ? folderTile : tile
    }

    // The tile of the grid.
    Component {
        id: tile
        Rectangle {
            id: tileFace
            radius: 16
            color: fileItem.selected ? Qt.alpha(VelkTheme.colors.accent, 0.10)
                 : fileItem.hovered ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
            border.width: 1.2
            border.color: fileItem.selected ? VelkTheme.colors.accent : "transparent"
            Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

            Loader {
                id: picture
                x: fileItem.selected ? 5 : 0
                y: picture.x
                width: parent.width - 2 * x
                height: parent.height - 2 * y - caption.height
                sourceComponent: filePicture
                Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
            }
            VelkPlayMark {
                visible: fileItem.isVideo
                anchors.centerIn: picture
            }
            VelkStarMark {
                visible: fileItem.starred
                x: picture.x + 9
                y: picture.y + 9
            }
            Loader {
                active: fileItem.checked
                x: picture.x + picture.width - 8 - 22
                y: picture.y + 8
                sourceComponent: VelkEntryCheck {}
            }
            Column {
                id: caption
                anchors.left: parent.left
                anchors.right: more.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: 2 + picture.x
                anchors.bottomMargin: 2 + picture.y
                topPadding: 8
                spacing: 4
                VelkText {
                    width: parent.width
                    role: "label"
                    size: 13
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    text: fileItem.entry.name !== undefined ? fileItem.entry.name : ""
                }
                VelkText {
                    objectName: "tileLine"
                    width: parent.width
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textTertiary
                    textFormat: Text.PlainText
                    text: fileItem.entry.line !== undefined ? fileItem.entry.line : ""
                    VelkHoverTip {
                        anchors.fill: parent
                        text: fileItem.entry.tooltip !== undefined ? fileItem.entry.tooltip : ""
                    }
                }
            }
            VelkMoreButton {
                id: more
                anchors.right: parent.right
                anchors.rightMargin: picture.x
                anchors.verticalCenter: caption.verticalCenter
                anchors.verticalCenterOffset: caption.topPadding / 2
                label: fileItem.entry.name !== undefined ? fileItem.entry.name : ""
                onMenuAsked: function (anchor) { fileItem.menuAnchored(anchor) }
            }
        }
    }
    // The file's picture: its thumbnail once made, its kind's card until then.
    Component {
        id: filePicture
        VelkFileThumb {
            id: tileThumb
            path: fileItem.path
            modified: fileItem.entry.modified
            bytes: fileItem.entry.bytes !== undefined ? fileItem.entry.bytes : -1
            size: Math.max(width, height)
            radius: 13
            tile: false
            Accessible.ignored: true
            // The viewer opened on this file starts from this picture.
            readonly property VelkHeroTag hero: VelkHeroTag { tag: "pv:" + fileItem.path; item: tileThumb }
        }
    }
    // A folder's tile: a card in the folder's warm colour with its art, which turns to the raised
    // surface once the folder's newest pictures fan out over the art (the pictures bring colour
    // of their own), its name and its item count.
    Component {
        id: folderTile
        VelkFolderCard {
            id: card
            objectName: "folderTileFace"
            selected: fileItem.selected
            hovered: fileItem.hovered

            Item {
                id: peekArea
                x: 16
                y: 14
                width: parent.width - 32
                height: Math.max(0, parent.height - 28 - 8 - nameRow.height)
                VelkFolderPeek {
                    id: peek
                    objectName: "folderPeek"
                    anchors.centerIn: parent
                    width: Math.min(118, parent.width)
                    height: Math.min(80, parent.height)
                    path: fileItem.path
                    spread: fileItem.hovered
                    hero: true
                    onEntriesChanged: card.showsFaces = peek.entries.length > 0
                    icon: Component {
                        VelkFolderArt {
                            id: tileArt
                            size: 78
                            tint: "#FFDE8C"
                            rotation: -0.065 * 180 / Math.PI
                            // Flies into the heading of the folder's page when it opens.
                            readonly property VelkHeroTag hero: VelkHeroTag { tag: "pv-folder:" + fileItem.path; item: tileArt }
                        }
                    }
                }
            }
            Item {
                id: nameRow
                x: 16
                y: peekArea.y + peekArea.height + 8
                width: parent.width - 32
                height: Math.max(folderName.implicitHeight, folderCount.implicitHeight)
                VelkText {
                    id: folderName
                    anchors.left: parent.left
                    anchors.right: folderCount.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    size: 14
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    text: fileItem.entry.name !== undefined ? fileItem.entry.name : ""
                }
                VelkText {
                    id: folderCount
                    objectName: "tileLine"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width / 2)
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textSecondary
                    textFormat: Text.PlainText
                    text: count.text
                    VelkHoverTip {
                        anchors.fill: parent
                        text: count.tooltip
                    }
                }
            }
            Loader {
                active: fileItem.checked
                x: parent.width - 8 - 22
                y: 8
                sourceComponent: VelkEntryCheck {}
            }
        }
    }

    // The row of the list.
    Component {
        id: row
        VelkEntryRow {
            leading: fileItem.isFolder ? folderArt : fileThumb
            title: fileItem.entry.name !== undefined ? fileItem.entry.name : ""
            kind: fileItem.entry.label !== undefined ? fileItem.entry.label : ""
            when: fileItem.entry.when !== undefined ? fileItem.entry.when : ""
            amount: fileItem.isFolder ? count.text : fileItem.entry.size !== undefined ? fileItem.entry.size : ""
            amountTip: fileItem.isFolder ? count.tooltip : ""
            starred: fileItem.starred
            selected: fileItem.selected
            hovered: fileItem.hovered
            selecting: VelkWorkspace.selecting
            wide: fileItem.wide
            onMenuAnchored: function (anchor) { fileItem.menuAnchored(anchor) }
        }
    }
    Component {
        id: fileThumb
        Item {
            VelkFileThumb {
                id: rowThumb
                readonly property VelkHeroTag hero: VelkHeroTag { tag: "pv:" + fileItem.path; item: rowThumb }
                anchors.centerIn: parent
                width: 46
                height: 46
                path: fileItem.path
                modified: fileItem.entry.modified
                bytes: fileItem.entry.bytes !== undefined ? fileItem.entry.bytes : -1
                size: 46
                radius: 10
                tile: true
                Accessible.ignored: true
            }
        }
    }
    Component {
        id: folderArt
        Item {
            VelkFolderArt {
                id: rowArt
                anchors.centerIn: parent
                size: 40
                tint: "#FFDE8C"
                readonly property VelkHeroTag hero: VelkHeroTag { tag: "pv-folder:" + fileItem.path; item: rowArt }
            }
        }
    }

    // Files dropped on a folder land inside it.
    Loader {
        anchors.fill: parent
        active: fileItem.isFolder
        sourceComponent: Component {
            VelkDropGlow {
                objectName: "folderDrop"
                radius: fileItem.asRow ? 12 : 18
                folder: fileItem.path
                active: fileItem.page.active
                onLanded: function (created) { fileItem.page.landed(created) }
            }
        }
    }
}
