import QtQuick
import Qt5Compat.GraphicalEffects

// A soft shadow under a rounded box that fills this item: the box moved down by `offsetY`,
// grown by `spread` (negative shrinks it) and blurred over `blur` points. Where the renderer runs
// shaders it is one glow; the software renderer gets a few stacked rounded layers that fade out
// over the same distance.
Item {
    id: shadow

    property real radius: 0
    property color color: Qt.rgba(0, 0, 0, 0.2)
    property real offsetY: 0
    property real blur: 24
    property real spread: 0

    readonly property bool shaded: shadow.GraphicsInfo.api !== GraphicsInfo.Software
                                   && shadow.GraphicsInfo.api !== GraphicsInfo.Unknown

    // qmllint disable unqualified
    Loader {
        active: shadow.shaded && shadow.visible
        x: -shadow.spread
        y: shadow.offsetY - shadow.spread
        width: shadow.width + 2 * shadow.spread
        height: shadow.height + 2 * shadow.spread
        sourceComponent: RectangularGlow {
            glowRadius: shadow.blur
            spread: 0
            color: shadow.color
            cornerRadius: Math.max(0, shadow.radius + shadow.spread) + shadow.blur
        }
    }
    Repeater {
        model: shadow.shaded ? 0 : 5
        Rectangle {
            required property int index
            readonly property real grow: shadow.spread + (index + 0.5) * shadow.blur / 5
            x: -grow
            y: shadow.offsetY - grow
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: Math.max(0, shadow.radius + grow)
            // Five layers add up to the shadow's own alpha where they all overlap.
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, 1 - Math.pow(1 - shadow.color.a, 1 / 5))
        }
    }
}
