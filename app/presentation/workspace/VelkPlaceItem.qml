import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Workspace

// One of the user's places on "My files": its folder, its name and how many items it holds. A
// click opens it; places are not selected.
Rectangle {
    id: place

    required property var place
    property bool asRow: false

    signal open()

    objectName: "place:" + place.place.name
    radius: place.asRow ? 12 : 16
    color: mouse.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.035)
         : place.asRow ? "transparent" : Qt.alpha(place.place.tint, 0.18)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open %1").arg(place.place.name)
    Accessible.onPressAction: place.open()
    Keys.onReturnPressed: place.open()
    Keys.onSpacePressed: place.open()

    VelkFocusRing { shown: place.activeFocus; radius_: place.radius }
    VelkFolderCount { id: count; path: place.place.path }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: place.open()
    }
    VelkFolderArt {
        x: place.asRow ? 7 : 16
        y: place.asRow ? (parent.height - height) / 2 : 18
        size: place.asRow ? 40 : 58
        tint: place.place.tint
    }
    Column {
        x: place.asRow ? 64 : 16
        y: place.asRow ? (parent.height - height) / 2 : parent.height - height - 14
        width: parent.width - x - 16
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
