import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A frosted backdrop for floating content: the layer behind blurred by `blur` (sigma in points)
// under a translucent fill, the content clipped to `radius`. With no blur drawn (blur 0, the
// software renderer, high contrast, no known layer behind) the fill is opaque.
Item {
    id: frost

    property real radius: 20
    property real blur: 24
    property bool highContrast: VelkTheme.highContrast
    property Item behind: VelkOverlays.backdrop
    property var tick: 0
    readonly property bool frosted: backdrop.drawn && backdrop.covering
    default property alias content: holder.data

    VelkBackdropBlur {
        id: backdrop
        anchors.fill: parent
        behind: frost.behind
        blur: frost.blur
        radius: frost.radius
        tick: frost.tick
        wanted: !frost.highContrast && frost.blur > 0
    }
    Rectangle {
        anchors.fill: parent
        radius: frost.radius
        color: VelkTheme.colors.isDark ? Qt.rgba(0x16 / 255, 0x16 / 255, 0x1B / 255, frost.frosted ? 0.74 : 1)
                                       : Qt.rgba(1, 1, 1, frost.frosted ? 0.78 : 1)
    }
    Item {
        id: holder
        anchors.fill: parent
        clip: true
    }
}
