import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The star over a starred file's picture, dark-backed so it reads on any picture.
Rectangle {
    objectName: "starMark"
    width: 24
    height: 24
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.28)
    VelkIcon {
        anchors.centerIn: parent
        glyph: VelkIcons.star
        filled: true
        size: 15
        color: "white"
    }
}
