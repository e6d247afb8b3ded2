import QtQuick
import Parvolan.Kit

// The glass the live pages build their floating controls from: the kit's glass, tinted dark.
VelkGlass {
    property bool solid: false

    darkTint: solid ? "#151518" : Qt.rgba(0x11 / 255, 0x11 / 255, 0x14 / 255, 0.66)
    lightTint: darkTint
}
