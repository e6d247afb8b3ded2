import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The mark over a video's picture: a still frame alone does not say that it plays.
Rectangle {
    objectName: "playMark"
    width: 40
    height: 40
    radius: 20
    color: Qt.rgba(0, 0, 0, 0.28)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.35)
    VelkIcon {
        anchors.centerIn: parent
        glyph: VelkIcons.playArrow
        size: 24
        color: "white"
    }
}
