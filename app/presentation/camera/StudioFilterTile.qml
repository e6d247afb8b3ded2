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
        color: "transparent"
        // The group's colours run corner to corner, top left to bottom right; a rectangle's own
        // gradient only runs along one side, so the swatch is painted.
        Canvas {
            id: swatch
            objectName: "studioSwatch"
            readonly property color fromColour: tile.choice.extra === "art" ? "#2A1B5C" : tile.choice.extra === "fun" ? "#0A4D8C" : "#2B2B33"
            readonly property color toColour: tile.choice.extra === "art" ? "#D53369" : tile.choice.extra === "fun" ? "#38B6D8" : "#4A4A57"
            anchors.fill: parent
            onFromColourChanged: swatch.requestPaint()
            onToColourChanged: swatch.requestPaint()
            onPaint: {
                const ctx = swatch.getContext("2d")
                const w = swatch.width
                const h = swatch.height
                const r = Math.min(frame.radius, w / 2, h / 2)
                ctx.reset()
                const fill = ctx.createLinearGradient(0, 0, w, h)
                fill.addColorStop(0, swatch.fromColour)
                fill.addColorStop(1, swatch.toColour)
                ctx.fillStyle = fill
                ctx.beginPath()
                ctx.moveTo(r, 0)
                ctx.arcTo(w, 0, w, h, r)
                ctx.arcTo(w, h, 0, h, r)
                ctx.arcTo(0, h, 0, 0, r)
                ctx.arcTo(0, 0, w, 0, r)
                ctx.closePath()
                ctx.fill()
            }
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
