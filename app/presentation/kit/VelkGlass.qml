import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The floating glass of panels, sheets and menus: a soft shadow, the layer behind blurred
// (VelkBackdropBlur), a tint with a light edge on top. Where nothing behind is blurred (the
// software renderer, no known layer behind) and under high contrast the tint is opaque, so the
// page's text never reads through the glass. `behind` is the page layer the overlay host
// knows; surfaces inside a page name the layer under them themselves.
Item {
    id: glass

    property real radius: 24
    property bool highContrast: VelkTheme.highContrast
    property Item behind: VelkOverlays.backdrop
    // The blur's sigma in points; a moving glass binds `tick` to what moves it.
    property real blur: 24
    property var tick: 0
    property bool shadow: true
    property real shadowOffset: 14
    property real shadowBlur: 34
    property real shadowSpread: -8
    property real shadowAlpha: VelkTheme.colors.isDark ? 0.5 : 0.14
    property color darkTint: Qt.rgba(0x16 / 255, 0x16 / 255, 0x1B / 255, 0.86)
    property color lightTint: Qt.rgba(0xFC / 255, 0xFB / 255, 0xF8 / 255, 0.88)
    property real edgeWidth: 0.8
    readonly property bool frosted: backdrop.drawn && backdrop.covering
    default property alias content: holder.data

    VelkSoftShadow {
        anchors.fill: parent
        visible: glass.shadow
        radius: glass.radius
        color: Qt.rgba(0, 0, 0, glass.shadowAlpha)
        offsetY: glass.shadowOffset
        blur: glass.shadowBlur
        spread: glass.shadowSpread
    }
    VelkBackdropBlur {
        id: backdrop
        anchors.fill: parent
        behind: glass.behind
        blur: glass.blur
        radius: glass.radius
        tick: glass.tick
        wanted: !glass.highContrast
    }
    Rectangle {
        objectName: "glassTint"
        readonly property color tint: VelkTheme.colors.isDark ? glass.darkTint : glass.lightTint
        anchors.fill: parent
        radius: glass.radius
        color: Qt.rgba(tint.r, tint.g, tint.b, glass.frosted ? tint.a : 1)
        border.width: glass.edgeWidth
        border.color: Qt.rgba(1, 1, 1, VelkTheme.colors.isDark ? 0.10 : 0.90)
    }
    Item {
        id: holder
        anchors.fill: parent
        clip: true
    }
}
