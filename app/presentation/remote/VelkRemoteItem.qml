import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Remote
import Parvolan.Workspace

// The components here reach the tile's id; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// One item of a connected device's folder, as a tile (grid) or as the shared file row (list). A
// click selects it, a double click opens it, the right button or the options button asks for its
// menu, and moving the pressed mouse 6 pixels drags it out of the window.
Rectangle {
    id: remoteItem

    // The item shown: { path, name, folder, size, when, line, kind, kindLabel, thumb, section }.
    property var modelData: ({ path: "", name: "", folder: false, size: "", when: "", line: "", kind: "",
                               kindLabel: "", thumb: "", section: "" })
    // The device's folder the item lies in: it counts a folder's items.
    property VelkRemoteFolder remoteFolder: null
    // False while the tile waits, hidden, to be reused: it then keeps no name and asks the device
    // for no picture, and a tile given another item drops the request for its last one.
    property bool shown: true
    property bool chosen: false
    property bool grid: true
    property bool wide: true
    // The width of a tile in the grid, and of a row: the list's whole width.
    property real tileWidth: 220
    property real rowWidth: 600
    signal tapped(int modifiers)
    signal opened()
    // A secondary click at `at`, or the options button under `anchor`: both in the overlay
    // host's coordinates.
    signal menuAsked(point at)
    signal menuAnchored(rect anchor)
    signal dragAsked()

    property point pressedAt: Qt.point(-1, -1)
    readonly property bool isVideo: remoteItem.modelData.kind === "videos"
    // A folder's item count, once the device answered for the folder shown now.
    property string countText: ""
    readonly property string countedPath: remoteItem.shown && remoteItem.modelData.folder ? remoteItem.modelData.path : ""
    onCountedPathChanged: remoteItem.count()
    onRemoteFolderChanged: remoteItem.count()
    Component.onCompleted: remoteItem.count()
    function count() {
        remoteItem.countText = ""
        const path = remoteItem.countedPath
        if (path !== "" && remoteItem.remoteFolder)
            remoteItem.remoteFolder.countItems(path, words => {
                if (remoteItem.countedPath === path)
                    remoteItem.countText = words
            })
    }

    objectName: remoteItem.shown ? "remoteItem:" + remoteItem.modelData.section + ":" + remoteItem.modelData.name : ""
    width: remoteItem.grid ? remoteItem.tileWidth : remoteItem.rowWidth
    height: remoteItem.grid ? 200 : 58
    radius: 16
    color: !remoteItem.grid ? "transparent" : remoteItem.chosen ? Qt.alpha(VelkTheme.colors.accent, 0.10)
         : hover.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
    border.width: remoteItem.grid ? 1.2 : 0
    border.color: remoteItem.chosen ? VelkTheme.colors.accent : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open %1").arg(remoteItem.modelData.name)
    Accessible.description: remoteItem.modelData.folder ? qsTr("Folder") : remoteItem.modelData.line
    Accessible.selectable: true
    Accessible.selected: remoteItem.chosen
    Accessible.onPressAction: remoteItem.opened()

    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

    // Beneath the faces, so the options button takes its own presses.
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function (event) {
            remoteItem.pressedAt = event.button === Qt.LeftButton ? Qt.point(event.x, event.y) : Qt.point(-1, -1)
        }
        onReleased: remoteItem.pressedAt = Qt.point(-1, -1)
        onCanceled: remoteItem.pressedAt = Qt.point(-1, -1)
        onPositionChanged: function (event) {
            if (remoteItem.pressedAt.x < 0 || !(event.buttons & Qt.LeftButton))
                return
            const dx = event.x - remoteItem.pressedAt.x
            const dy = event.y - remoteItem.pressedAt.y
            if (dx * dx + dy * dy >= 36) {
                remoteItem.pressedAt = Qt.point(-1, -1)
                remoteItem.dragAsked()
            }
        }
        onClicked: function (event) {
            if (event.button === Qt.RightButton)
                remoteItem.menuAsked(mapToItem(VelkOverlays.host, event.x, event.y))
            else
                remoteItem.tapped(event.modifiers)
        }
        onDoubleClicked: remoteItem.opened()
    }

    // The picture: folder art, the device's thumbnail once it came, the kind's tile before.
    Component {
        id: pictureFace
        Item {
            id: picture
            readonly property real side: remoteItem.grid ? 96 : 46
            // Made for folders only: the art follows its screen, and every item that does costs
            // the window a connection that is undone one by one when a large folder's page goes.
            Loader {
                active: remoteItem.modelData.folder && !remoteItem.grid
                anchors.centerIn: parent
                sourceComponent: folderArt
            }
            // A folder tile fans out the folder's newest pictures, asked of the device.
            Loader {
                active: remoteItem.modelData.folder && remoteItem.grid
                anchors.fill: parent
                anchors.margins: 10
                sourceComponent: Component {
                    VelkFolderPeek {
                        objectName: "remotePeek"
                        path: remoteItem.shown ? remoteItem.modelData.path : ""
                        ownPeeker: true
                        peeker: remoteItem.remoteFolder ? remoteItem.remoteFolder.peeker : null
                        spread: hover.containsMouse
                        icon: folderArt
                        picture: peekPicture
                    }
                }
            }
            VelkKindTile {
                visible: !remoteItem.modelData.folder && (!thumb.shows || thumb.opacity < 1)
                opacity: thumb.shows ? 1 - thumb.opacity : 1
                anchors.centerIn: parent
                kind: remoteItem.modelData.kind
                size: picture.side
            }
            Image {
                id: thumb
                // A device with no picture of the file answers with none: ready, but empty.
                readonly property bool shows: status === Image.Ready && implicitWidth > 0
                // A picture the device had to be asked for fades in over the kind's tile; one
                // already at hand shows at once.
                property bool asked: false
                onStatusChanged: {
                    if (status === Image.Loading)
                        thumb.asked = true
                    else if (status === Image.Ready && thumb.asked && VelkTheme.motion.scaled(260) > 0)
                        fadeIn.restart()
                    if (status !== Image.Loading)
                        thumb.asked = false
                }
                NumberAnimation on opacity {
                    id: fadeIn
                    running: false
                    from: 0
                    to: 1
                    duration: VelkTheme.motion.scaled(260)
                }
                anchors.centerIn: parent
                width: remoteItem.grid ? parent.width : 46
                height: remoteItem.grid ? parent.height : 46
                visible: shows
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: remoteItem.grid ? 240 : 92
                sourceSize.height: remoteItem.grid ? 240 : 92
                source: remoteItem.shown ? remoteItem.modelData.thumb : ""
            }
        }
    }

    Component {
        id: folderArt
        VelkFolderArt {
            size: remoteItem.grid ? 78 : 40
            tint: "#FFDE8C"
        }
    }
    // One of a peek's cards: the device's picture of the entry.
    Component {
        id: peekPicture
        Image {
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 160
            sourceSize.height: 160
            source: remoteItem.remoteFolder && parent && parent.entry && parent.entry.path ? remoteItem.remoteFolder.thumbUrl(parent.entry.path) : ""
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: remoteItem.grid ? tileFace : rowFace
    }

    Component {
        id: tileFace
        Item {
            Loader {
                id: picture
                x: remoteItem.chosen ? 5 : 0
                y: remoteItem.chosen ? 5 : 0
                width: parent.width - 2 * x
                height: parent.height - 2 * y - caption.height
                sourceComponent: pictureFace
            }
            VelkPlayMark {
                visible: remoteItem.isVideo
                anchors.centerIn: picture
            }
            Loader {
                active: remoteItem.chosen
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
                    elide: Text.ElideRight
                    text: remoteItem.modelData.name
                }
                VelkText {
                    objectName: "remoteItemLine"
                    width: parent.width
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textTertiary
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    text: remoteItem.modelData.folder ? remoteItem.countText : remoteItem.modelData.line
                }
            }
            VelkMoreButton {
                id: more
                anchors.right: parent.right
                anchors.rightMargin: picture.x
                anchors.verticalCenter: caption.verticalCenter
                anchors.verticalCenterOffset: caption.topPadding / 2
                label: remoteItem.modelData.name
                onMenuAsked: function (anchor) { remoteItem.menuAnchored(anchor) }
            }
        }
    }

    Component {
        id: rowFace
        VelkEntryRow {
            leading: pictureFace
            title: remoteItem.modelData.name
            kind: remoteItem.modelData.kindLabel
            when: remoteItem.modelData.when
            amount: remoteItem.modelData.folder ? remoteItem.countText : remoteItem.modelData.size
            selected: remoteItem.chosen
            hovered: hover.containsMouse
            wide: remoteItem.wide
            onMenuAnchored: function (anchor) { remoteItem.menuAnchored(anchor) }
        }
    }
}
