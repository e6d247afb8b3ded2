import QtQuick
import Qt5Compat.GraphicalEffects

// What lies behind a floating surface, blurred and clipped to the surface's rounded shape, for
// the surface's tint to lie on. It draws only where the renderer runs shaders, while it is shown
// and while `behind` (the layer under the surface, in the same window and not holding the
// surface itself) is known; `drawn` says whether it does, and a surface whose backdrop is not
// drawn fills opaque so that the text under it never reads through. The piece of `behind` it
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
    readonly property rect area: {
        void frost.tick
        if (!frost.drawn)
            return Qt.rect(0, 0, 0, 0)
        return frost.mapToItem(frost.behind, Qt.rect(0, 0, frost.width, frost.height))
    }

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
        active: frost.drawn
        sourceComponent: Item {
            ShaderEffectSource {
                id: piece
                anchors.fill: parent
                sourceItem: frost.behind
                sourceRect: frost.area
                live: true
                visible: false
            }
            FastBlur {
                anchors.fill: parent
                source: piece
                radius: Math.min(64, 2.5 * frost.blur)
                layer.enabled: frost.radius > 0
                layer.effect: ShaderEffect {
                    property var source
                    readonly property real pictureX: 0
                    readonly property real pictureY: 0
                    readonly property real pictureWidth: width
                    readonly property real pictureHeight: height
                    readonly property real boxWidth: width
                    readonly property real boxHeight: height
                    readonly property real radius: frost.radius
                    fragmentShader: Qt.resolvedUrl("shaders/rounded_clip.frag.qsb")
                }
            }
        }
    }
}
