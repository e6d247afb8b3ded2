import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Camera

// One filter: its cell of the live strip (the picture through that filter), or its group's
// colours until a strip came, with its label below.
Item {
    id: tile

    required property VelkCameraStudio studio
    required property var choice
    property real side: 74

    objectName: "studioChoice_" + tile.choice.name
    width: tile.side
    height: tile.side + 6 + 16
    scale: press.pressed ? 0.95 : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.Button
    Accessible.name: tile.choice.label
    Accessible.checked: tile.choice.selected
    Accessible.onPressAction: tile.studio.choose(tile.choice.name)

    Rectangle {
        id: frame
        width: tile.side
        height: tile.side
        radius: 0.24 * tile.side
        clip: true
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: tile.choice.extra === "art" ? "#2A1B5C" : tile.choice.extra === "fun" ? "#0A4D8C" : "#2B2B33" }
            GradientStop { position: 1; color: tile.choice.extra === "art" ? "#D53369" : tile.choice.extra === "fun" ? "#38B6D8" : "#4A4A57" }
        }
        VelkText {
            visible: tile.studio.strip === ""
            anchors.centerIn: parent
            text: tile.choice.label.charAt(0)
            size: 22
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        Image {
            visible: tile.studio.strip !== ""
            anchors.fill: parent
            anchors.margins: 2.5
            source: tile.studio.strip
            sourceClipRect: Qt.rect(tile.choice.cell * tile.studio.stripCell
                                    + (tile.studio.stripCell - Math.min(tile.studio.stripCell, tile.studio.stripHeight)) / 2,
                                    0, Math.min(tile.studio.stripCell, tile.studio.stripHeight), tile.studio.stripHeight)
            fillMode: Image.PreserveAspectCrop
        }
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: frame.radius
            border.width: tile.choice.selected ? 2 : 1
            border.color: tile.choice.selected ? "white" : Qt.rgba(1, 1, 1, 0.1)
        }
    }
    VelkText {
        y: tile.side + 6
        width: tile.side
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: tile.choice.label
        size: 11.5
        weight: Font.DemiBold
        color: tile.choice.selected ? "white" : Qt.rgba(1, 1, 1, 0.72)
    }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: tile.studio.choose(tile.choice.name)
    }
}
