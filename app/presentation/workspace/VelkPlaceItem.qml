import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// One of the user's places on "My files": its folder, its name and how many items it holds. A
// click opens it (Control-click, as a secondary click, asks for its menu); places are not
// selected. Pressed, it gives a little under the pointer.
Item {
    id: place

    required property var place
    property bool asRow: false

    signal open()
    // A secondary click: `at` in the item's own coordinates.
    signal menuAsked(point at)

    objectName: "place:" + place.place.name
    readonly property real radius: place.asRow ? 12 : 18
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open %1").arg(place.place.name)
    Accessible.onPressAction: place.open()
    Keys.onReturnPressed: place.open()
    Keys.onSpacePressed: place.open()
    Keys.onMenuPressed: place.menuAsked(Qt.point(place.width / 2, place.height / 2))

    VelkFocusRing { shown: place.activeFocus; radius_: place.radius }
    VelkFolderCount { id: count; path: place.place.path }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function (event) {
            if (event.button === Qt.RightButton || (event.modifiers & Qt.ControlModifier))
                place.menuAsked(Qt.point(event.x, event.y))
            else
                place.open()
        }
    }
    VelkPress {
        id: press
        objectName: "placePress"
        anchors.fill: parent
        pressed: mouse.pressed && (mouse.pressedButtons & Qt.LeftButton) !== 0
        pressedScale: place.asRow ? 0.995 : 0.985
        // A row is plain until hovered; a tile is a folder's card in the place's colour.
        Rectangle {
            anchors.fill: parent
            visible: place.asRow
            radius: place.radius
            color: mouse.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
        }
        VelkFolderCard {
            id: card
            objectName: "placeCard"
            anchors.fill: parent
            visible: !place.asRow
            tone: place.place.tint
            hovered: mouse.containsMouse
        }
        Item {
            anchors.fill: parent
            VelkFolderArt {
                visible: place.asRow
                x: 7
                y: (parent.height - height) / 2
                size: 40
                tint: place.place.tint
                symbol: place.place.icon || ""
            }
            // A place's tile fans out the newest pictures in its folder, its art while there are none.
            Loader {
                active: !place.asRow
                x: 12
                y: 10
                width: parent.width - 24
                height: Math.max(0, parent.height - 10 - 58)
                sourceComponent: Component {
                    VelkFolderPeek {
                        objectName: "placePeek"
                        path: place.place.path
                        onEntriesChanged: card.showsFaces = entries.length > 0
                        spread: mouse.containsMouse
                        icon: Component {
                            VelkFolderArt {
                                size: 58
                                tint: place.place.tint
                                symbol: place.place.icon || ""
                                rotation: -0.065 * 180 / Math.PI
                            }
                        }
                    }
                }
            }
            // A row says that it leads on to the folder.
            VelkIcon {
                objectName: "placeChevron"
                visible: place.asRow
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                glyph: Qt.locale().textDirection === Qt.RightToLeft ? VelkIcons.chevronLeft : VelkIcons.chevronRight
                size: 20
                color: VelkTheme.colors.textTertiary
            }
            Column {
                x: place.asRow ? 64 : 16
                y: place.asRow ? (parent.height - height) / 2 : parent.height - height - 14
                width: parent.width - x - (place.asRow ? 40 : 16)
                spacing: 4
                VelkText {
                    width: parent.width
                    role: "label"
                    size: 13.5
                    weight: Font.DemiBold
                    textFormat: Text.PlainText
                    text: place.place.name
                }
                VelkText {
                    width: parent.width
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textTertiary
                    text: count.text !== "" ? count.text : qsTr("Folder")
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                    VelkTooltip {
                        text: count.tooltip
                        shown: hover.containsMouse && text !== ""
                    }
                }
            }

        }
    }

    // Files dropped on a place land in its folder.
    VelkDropGlow {
        anchors.fill: parent
        radius: place.asRow ? 12 : 18
        folder: place.place.path
    }
}
