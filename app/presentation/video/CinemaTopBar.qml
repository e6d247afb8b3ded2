import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The player's top bar: back, the title over its size and length, casting and the file's actions.
Item {
    id: bar

    property string title: ""
    property string subtitle: ""
    property bool hasFileActions: false
    property bool canCast: false

    signal back()
    signal fileActions()
    signal cast()
    signal holding(bool down)

    implicitHeight: 48

    CinemaRoundButton {
        id: backButton
        objectName: "cinemaBack"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        label: "Back"
        onClicked: bar.back()
        onDownChanged: bar.holding(backButton.down)
        VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.arrowBack; color: "white"; size: 22 }
    }

    Column {
        anchors.left: backButton.right
        anchors.right: castButton.visible ? castButton.left : actionsButton.visible ? actionsButton.left : parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        VelkText {
            width: parent.width
            text: bar.title
            role: "titleSmall"
            color: "white"
            textFormat: Text.PlainText
        }
        VelkText {
            width: parent.width
            text: bar.subtitle
            visible: bar.subtitle !== ""
            role: "meta"
            color: Qt.rgba(1, 1, 1, 0.7)
        }
    }

    CinemaRoundButton {
        id: castButton
        objectName: "cinemaCast"
        anchors.right: actionsButton.visible ? actionsButton.left : parent.right
        anchors.rightMargin: actionsButton.visible ? 8 : 0
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.canCast
        label: "Cast"
        onClicked: bar.cast()
        onDownChanged: bar.holding(castButton.down)
        VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.cast; color: "white"; size: 20 }
    }

    CinemaRoundButton {
        id: actionsButton
        objectName: "cinemaFileActions"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.hasFileActions
        label: "File actions"
        onClicked: bar.fileActions()
        onDownChanged: bar.holding(actionsButton.down)
        VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.moreHoriz; color: "white"; size: 22 }
    }
}
