import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The folder art's component reaches the tile's id; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// One item of a connected device's folder, as a tile (grid) or as a row (list). A click selects
// it, a double click opens it, the right button asks for its menu, and moving the pressed mouse
// 6 pixels drags it out of the window.
Rectangle {
    id: item

    // The item shown: { path, name, folder, size, when, line, kind, kindLabel, thumb, section }.
    property var modelData: ({ path: "", name: "", folder: false, size: "", when: "", line: "", kind: "",
                               kindLabel: "", thumb: "", section: "" })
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
    signal menuAsked(point at)
    signal dragAsked()

    property point pressedAt: Qt.point(-1, -1)

    objectName: item.shown ? "remoteItem:" + item.modelData.section + ":" + item.modelData.name : ""
    width: item.grid ? item.tileWidth : item.rowWidth
    height: item.grid ? 200 : 58
    radius: item.grid ? 16 : 10
    color: item.chosen ? Qt.alpha(VelkTheme.colors.accent, 0.10)
         : hover.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
    border.width: 1.2
    border.color: item.chosen ? VelkTheme.colors.accent : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open %1").arg(item.modelData.name)
    Accessible.description: item.modelData.folder ? qsTr("Folder") : item.modelData.line
    Accessible.selectable: true
    Accessible.selected: item.chosen
    Accessible.onPressAction: item.opened()

    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }

    // The picture: folder art, the device's thumbnail once it came, the kind's tile before.
    Item {
        id: picture
        x: item.grid ? (item.chosen ? 5 : 0) : 8
        y: item.grid ? (item.chosen ? 5 : 0) : 6
        width: item.grid ? parent.width - 2 * x : 46
        height: item.grid ? parent.height - 2 * y - caption.height : 46
        // Made for folders only: the art follows its screen, and every item that does costs
        // the window a connection that is undone one by one when a large folder's page goes.
        Loader {
            active: item.modelData.folder
            anchors.centerIn: parent
            sourceComponent: folderArt
        }
        Component {
            id: folderArt
            VelkFolderArt {
                size: item.grid ? 96 : 40
                tint: "#FFDE8C"
            }
        }
        VelkKindTile {
            visible: !item.modelData.folder && !thumb.shows
            anchors.centerIn: parent
            kind: item.modelData.kind
            size: item.grid ? 96 : 46
        }
        Image {
            id: thumb
            // A device with no picture of the file answers with none: ready, but empty.
            readonly property bool shows: status === Image.Ready && implicitWidth > 0
            anchors.fill: parent
            visible: shows
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: item.grid ? 240 : 92
            sourceSize.height: item.grid ? 240 : 92
            source: item.shown ? item.modelData.thumb : ""
        }
    }
    Column {
        id: caption
        anchors.left: item.grid ? parent.left : picture.right
        anchors.right: parent.right
        anchors.bottom: item.grid ? parent.bottom : undefined
        anchors.verticalCenter: item.grid ? undefined : parent.verticalCenter
        anchors.leftMargin: item.grid ? 6 : 12
        anchors.rightMargin: 6
        anchors.bottomMargin: item.grid ? 6 : 0
        topPadding: item.grid ? 8 : 0
        spacing: item.grid ? 4 : 2
        VelkText {
            width: parent.width
            role: "label"
            size: item.grid ? 13 : 14
            weight: Font.DemiBold
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: item.modelData.name
        }
        VelkText {
            objectName: "remoteItemLine"
            width: parent.width
            role: "meta"
            size: 11.5
            color: VelkTheme.colors.textTertiary
            elide: Text.ElideRight
            text: item.grid ? item.modelData.line
                : item.wide ? [item.modelData.kindLabel, item.modelData.size, item.modelData.when].filter(part => part !== "").join("  ·  ")
                : item.modelData.kindLabel
        }
    }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function (event) {
            item.pressedAt = event.button === Qt.LeftButton ? Qt.point(event.x, event.y) : Qt.point(-1, -1)
        }
        onReleased: item.pressedAt = Qt.point(-1, -1)
        onCanceled: item.pressedAt = Qt.point(-1, -1)
        onPositionChanged: function (event) {
            if (item.pressedAt.x < 0 || !(event.buttons & Qt.LeftButton))
                return
            const dx = event.x - item.pressedAt.x
            const dy = event.y - item.pressedAt.y
            if (dx * dx + dy * dy >= 36) {
                item.pressedAt = Qt.point(-1, -1)
                item.dragAsked()
            }
        }
        onClicked: function (event) {
            if (event.button === Qt.RightButton)
                item.menuAsked(mapToItem(VelkOverlays.host, event.x, event.y))
            else
                item.tapped(event.modifiers)
        }
        onDoubleClicked: item.opened()
    }
}
