import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// One option of a studio tab as a tile: its icon over its label, filled light while chosen.
T.AbstractButton {
    id: tile

    property string glyph: ""
    property string label: ""
    property bool selected: false
    property bool roomy: false

    readonly property color ink: tile.selected ? "black" : "white"

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    implicitWidth: tile.roomy ? 100 : 76
    implicitHeight: tile.roomy ? 86 : 70
    padding: tile.roomy ? 6 : 4
    scale: tile.down ? 0.95 : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.Button
    Accessible.name: tile.label
    Accessible.checked: tile.selected
    Accessible.onPressAction: tile.clicked()

    background: Rectangle {
        radius: 16
        color: tile.selected ? Qt.rgba(1, 1, 1, 0.94) : tile.hovered ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.06)
        border.width: tile.selected ? 0 : 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
    }
    // Icon and label stand together in the middle of the tile.
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: tile.roomy ? 8 : 6
            VelkIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: tile.glyph
                size: tile.roomy ? 28 : 24
                color: tile.ink
            }
            VelkText {
                width: tile.availableWidth
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: tile.label
                textFormat: Text.PlainText
                size: tile.roomy ? 12.5 : 11
                weight: Font.DemiBold
                color: tile.ink
            }
        }
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
