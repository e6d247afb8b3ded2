import QtQuick
import Qt5Compat.GraphicalEffects

// What lies behind a floating surface, blurred and clipped to the surface's rounded shape, for
// the surface's tint to lie on. It draws only where the renderer runs shaders, while it is shown
// and while `behind` (the layer under the surface, in the same window and not holding the
// surface itself) is known and some of it lies under the surface; `drawn` and `covering` say
// whether it does, and a surface whose backdrop is not drawn fills opaque so that the text under
// it never reads through. The piece of `behind` it
// shows is mapped again whenever the surface's size or `tick` changes: a moving surface binds
// `tick` to what moves it.
Item {
    id: frost

    property Item behind: null
    // The blur's sigma in points.
    property real blur: 24
    property real radius: 0
    property bool wanted: true
    property var tick: 0

    readonly property bool drawn: frost.wanted && frost.visible && frost.behind !== null
                                  && frost.GraphicsInfo.api !== GraphicsInfo.Software
                                  && frost.GraphicsInfo.api !== GraphicsInfo.Unknown
                                  && frost.behind.Window.window === frost.Window.window
                                  && !frost.holds(frost.parent)
    // The piece of `behind` under the surface, cut to `behind` itself (a sheet runs past the
    // window's edge, where there is nothing to blur), and where that piece lies in the surface.
    readonly property rect area: {
        void frost.tick
        if (!frost.drawn)
            return Qt.rect(0, 0, 0, 0)
        const whole = frost.mapToItem(frost.behind, Qt.rect(0, 0, frost.width, frost.height))
        const left = Math.max(0, whole.x)
        const top = Math.max(0, whole.y)
        const right = Math.min(frost.behind.width, whole.x + whole.width)
        const bottom = Math.min(frost.behind.height, whole.y + whole.height)
        return Qt.rect(left, top, Math.max(0, right - left), Math.max(0, bottom - top))
    }
    // Whether any of `behind` lies under the surface: with none, there is nothing to blur.
    readonly property bool covering: frost.area.width > 0 && frost.area.height > 0
    readonly property rect placed: frost.drawn ? frost.mapFromItem(frost.behind, frost.area) : Qt.rect(0, 0, 0, 0)

    // True when `item` is `behind` or lies inside it: a layer cannot be drawn into a piece of itself.
    function holds(item) {
        for (let it = item; it; it = it.parent) {
            if (it === frost.behind)
                return true
        }
        return false
    }

    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: frost.drawn && frost.covering
        sourceComponent: Item {
            ShaderEffectSource {
                id: piece
                x: frost.placed.x
                y: frost.placed.y
                width: frost.placed.width
                height: frost.placed.height
                sourceItem: frost.behind
                sourceRect: frost.area
                live: true
                visible: false
            }
            FastBlur {
                x: piece.x
                y: piece.y
                width: piece.width
                height: piece.height
                source: piece
                radius: Math.min(64, 2.5 * frost.blur)
                layer.enabled: frost.radius > 0
                layer.effect: ShaderEffect {
                    property var source
                    readonly property real pictureX: frost.placed.x
                    readonly property real pictureY: frost.placed.y
                    readonly property real pictureWidth: frost.placed.width
                    readonly property real pictureHeight: frost.placed.height
                    readonly property real boxWidth: frost.width
                    readonly property real boxHeight: frost.height
                    readonly property real radius: frost.radius
                    fragmentShader: Qt.resolvedUrl("shaders/rounded_clip.frag.qsb")
                }
            }
        }
    }
}
