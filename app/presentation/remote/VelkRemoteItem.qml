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
// menu, and moving the pressed mouse 6 pixels drags it out of the window. A hovered tile lifts a
// little and a pressed item gives under the finger, so the pointer's target is plain before a click.
Item {
    id: remoteItem

    // The item shown: { path, name, folder, size, when, line, kind, kindLabel, thumb, section }.
    property var modelData: ({ path: "", name: "", folder: false, size: "", when: "", line: "", kind: "",
                               kindLabel: "", thumb: "", section: "" })
    // The device's folder the item lies in: it counts a folder's items.
    property VelkRemoteFolder remoteFolder: null
    // The hero tags the page gives the item: its picture's (a file), its art's (a folder), and
    // the scope of its peek's faces, so that they fly where the item opens.
    property string heroTag: ""
    property string artTag: ""
    property string faceScope: ""
    // The tile's place in the order tiles rise into view when the folder first shows; -1 when
    // it shows at once.
    property int entrance: -1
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

    readonly property bool hovered: hover.containsMouse
    // How far a hovered item rises: tiles 2/200 of their height, rows stay put.
    readonly property real lift: remoteItem.grid && remoteItem.hovered ? remoteItem.height * 2 / 200 : 0
    // The folder tile takes another colour while its peek fans pictures over the art.
    property bool peekShows: false
    // The warm colour of folders, softened toward the page: the fill of a folder tile under pictures.
    readonly property color folderTint: VelkTheme.colors.isDark
        ? Qt.tint("#FFDE8C", Qt.alpha(VelkTheme.colors.surface, 0.86))
        : Qt.tint("#FFDE8C", Qt.rgba(1, 1, 1, 0.62))
    property point pressedAt: Qt.point(-1, -1)
    readonly property bool isVideo: remoteItem.modelData.kind === "videos"
    // A folder's item count, once the device answered for the folder shown now.
    property string countText: ""
    readonly property string countedPath: remoteItem.shown && remoteItem.modelData.folder ? remoteItem.modelData.path : ""
    // The path the count shown is of: a count asked again for the same folder keeps the old
    // words until the new ones come, so the tile does not blink.
    property string countOf: ""
    onCountedPathChanged: remoteItem.count()
    onRemoteFolderChanged: remoteItem.count()
    Component.onCompleted: remoteItem.count()
    // Every read of the folder asks again: a move or a trash changes what a subfolder holds,
    // and the tile showing it may be the same one.
    Connections {
        target: remoteItem.remoteFolder
        function onItemsChanged() { remoteItem.count() }
    }
    function count() {
        const path = remoteItem.countedPath
        if (path !== remoteItem.countOf) {
            remoteItem.countText = ""
            remoteItem.countOf = path
        }
        if (path !== "" && remoteItem.remoteFolder)
            remoteItem.remoteFolder.countItems(path, words => {
                if (remoteItem.countedPath === path)
                    remoteItem.countText = words
            })
    }

    objectName: remoteItem.shown ? "remoteItem:" + remoteItem.modelData.section + ":" + remoteItem.modelData.name : ""
    width: remoteItem.grid ? remoteItem.tileWidth : remoteItem.rowWidth
    height: remoteItem.grid ? 200 : 58
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open %1").arg(remoteItem.modelData.name)
    // A folder is heard with what it holds once the device has counted it, as its tile shows.
    Accessible.description: !remoteItem.modelData.folder ? remoteItem.modelData.line
                            : remoteItem.countText !== "" ? qsTr("Folder") + ", " + remoteItem.countText : qsTr("Folder")
    Accessible.selectable: true
    Accessible.selected: remoteItem.chosen
    Accessible.onPressAction: remoteItem.opened()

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
            // A file's picture, which flies as one: the tile's whole picture area, the row's square.
            Item {
                id: heroArea
                objectName: "remoteHeroArea"
                visible: !remoteItem.modelData.folder
                anchors.centerIn: parent
                width: remoteItem.grid ? parent.width : 46
                height: remoteItem.grid ? parent.height : 46
                readonly property real radius: remoteItem.grid ? 13 : 10
                // What the viewer shows whole: the picture's shape once the device sent it.
                readonly property size pictureSize: thumb.shows ? Qt.size(thumb.implicitWidth, thumb.implicitHeight) : Qt.size(0, 0)
                readonly property VelkHeroTag hero: VelkHeroTag {
                    tag: remoteItem.modelData.folder ? "" : remoteItem.heroTag
                    item: heroArea
                }
                VelkKindTile {
                    visible: !thumb.shows || thumb.opacity < 1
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
                    anchors.fill: parent
                    visible: shows
                    asynchronous: true
                    fillMode: Image.PreserveAspectCrop
                    sourceSize.width: remoteItem.grid ? 240 : 92
                    sourceSize.height: remoteItem.grid ? 240 : 92
                    source: remoteItem.shown ? remoteItem.modelData.thumb : ""
                }
            }
        }
    }

    // The art flies into the heading of the folder's page when it opens.
    Component {
        id: folderArt
        VelkFolderArt {
            id: rowArt
            size: 40
            tint: "#FFDE8C"
            readonly property VelkHeroTag hero: VelkHeroTag { tag: remoteItem.artTag; item: rowArt }
        }
    }
    // A folder tile's art, turned a little as if laid on the tile.
    Component {
        id: turnedFolderArt
        VelkFolderArt {
            id: tileArt
            size: 78
            tint: "#FFDE8C"
            rotation: -0.065 * 180 / Math.PI
            readonly property VelkHeroTag hero: VelkHeroTag { tag: remoteItem.artTag; item: tileArt }
        }
    }
    // One of a peek's cards: the device's picture of the entry, with the kind's card until it
    // came or when the device has none.
    Component {
        id: peekPicture
        Item {
            id: peekShot
            // The face's loader holds the entry (it is only an Item to QML's types).
            readonly property string path: remoteItem.remoteFolder && parent && parent.entry && parent.entry.path ? parent.entry.path : ""
            VelkKindCard {
                objectName: "peekKindCard"
                anchors.fill: parent
                visible: !peekImage.shows
                radius: 8.5
                name: peekShot.path.substring(peekShot.path.lastIndexOf("/") + 1)
            }
            Image {
                id: peekImage
                readonly property bool shows: status === Image.Ready && implicitWidth > 0
                anchors.fill: parent
                visible: peekImage.shows
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 160
                sourceSize.height: 160
                source: peekShot.path !== "" ? remoteItem.remoteFolder.thumbUrl(peekShot.path) : ""
            }
        }
    }

    // The faces rise into place when the folder first shows, rise while hovered and give a
    // little while pressed; the mouse area stays where the item is laid out, so neither the
    // entrance nor the lift moves the target from under the pointer.
    VelkReveal {
        objectName: "remoteEntrance"
        anchors.fill: parent
        index: Math.max(0, remoteItem.entrance)
        animate: remoteItem.entrance >= 0
        VelkPress {
            id: press
            objectName: "remotePress"
            anchors.fill: parent
            pressed: hover.pressed && (hover.pressedButtons & Qt.LeftButton) !== 0
            pressedScale: remoteItem.grid ? 0.985 : 0.995
            transform: Translate {
                objectName: "remoteLift"
                y: -remoteItem.lift
                Behavior on y { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
            }
            Loader {
                anchors.fill: parent
                sourceComponent: !remoteItem.grid ? rowFace : remoteItem.modelData.folder ? folderFace : tileFace
            }
        }
    }

    Component {
        id: tileFace
        Rectangle {
            objectName: "remoteTileFace"
            radius: 16
            color: remoteItem.chosen ? Qt.alpha(VelkTheme.colors.accent, 0.10) : "transparent"
            border.width: 1.2
            border.color: remoteItem.chosen ? VelkTheme.colors.accent : "transparent"
            Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
            Behavior on border.color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

            Loader {
                id: picture
                objectName: "remoteTilePicture"
                x: remoteItem.chosen ? 5 : 0
                y: x
                width: parent.width - 2 * x
                height: parent.height - 2 * y - caption.height
                clip: true
                sourceComponent: pictureFace
                Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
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
                    text: remoteItem.modelData.line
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

    // A folder's tile: its art with the newest pictures the device has in it fanned over it, on
    // a raised card that takes the folders' warm colour while pictures show.
    Component {
        id: folderFace
        Rectangle {
            id: card
            objectName: "remoteFolderFace"
            readonly property color base: remoteItem.peekShows ? remoteItem.folderTint : VelkTheme.colors.surfaceRaised
            radius: 18
            color: remoteItem.chosen ? Qt.tint(card.base, Qt.alpha(VelkTheme.colors.accent, 0.10))
                 : remoteItem.hovered ? Qt.tint(card.base, Qt.alpha(VelkTheme.colors.text, 0.035)) : card.base
            border.width: remoteItem.chosen ? 1.4 : 1.0
            // The hairline's own alpha, lowered to 70 %.
            border.color: remoteItem.chosen ? VelkTheme.colors.accent
                        : Qt.rgba(VelkTheme.colors.hairline.r, VelkTheme.colors.hairline.g, VelkTheme.colors.hairline.b,
                                  VelkTheme.colors.hairline.a * 0.7)
            Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
            Behavior on border.color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

            Item {
                id: pictureArea
                x: 16
                y: 14
                width: parent.width - 32
                height: parent.height - 28 - 8 - nameRow.height - folderLine.height
                VelkFolderPeek {
                    objectName: "remotePeek"
                    anchors.centerIn: parent
                    width: Math.min(118, parent.width)
                    height: Math.min(80, parent.height)
                    path: remoteItem.shown ? remoteItem.modelData.path : ""
                    ownPeeker: true
                    peeker: remoteItem.remoteFolder ? remoteItem.remoteFolder.peeker : null
                    spread: remoteItem.hovered
                    hero: true
                    scope: remoteItem.faceScope
                    icon: turnedFolderArt
                    picture: peekPicture
                    onEntriesChanged: remoteItem.peekShows = entries.length > 0
                    Component.onCompleted: remoteItem.peekShows = entries.length > 0
                }
            }
            Item {
                id: nameRow
                x: 16
                y: pictureArea.y + pictureArea.height + 8
                width: parent.width - 32
                height: 36
                VelkText {
                    anchors.left: parent.left
                    anchors.right: more.left
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    size: 14
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    text: remoteItem.modelData.name
                }
                VelkMoreButton {
                    id: more
                    anchors.right: parent.right
                    anchors.rightMargin: -8
                    anchors.verticalCenter: parent.verticalCenter
                    label: remoteItem.modelData.name
                    onMenuAsked: function (anchor) { remoteItem.menuAnchored(anchor) }
                }
            }
            VelkText {
                id: folderLine
                objectName: "remoteItemLine"
                x: 16
                y: nameRow.y + nameRow.height
                width: parent.width - 32
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textTertiary
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: remoteItem.countText
            }
            Loader {
                active: remoteItem.chosen
                x: parent.width - 8 - 22
                y: 8
                sourceComponent: VelkEntryCheck {}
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
