import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Put once around a window's content: a light/dark switch made through
// `VelkTheme.appearance.setModeAnimated(mode, origin)` freezes the old look, applies the new
// theme underneath at once, and cuts the old picture away with an oval that grows from
// `origin` (or the bottom centre) over 680 ms until the farthest corner is uncovered. With
// reduced motion, a hidden application, a switch during a running reveal or nothing to
// capture, the theme changes at once.
Item {
    id: reveal

    default property alias content: holder.data
    property bool busy: false
    property real progress: 0
    readonly property bool hasFrame: frame.hasFrame

    function change(mode, origin) {
        const apply = () => { VelkTheme.appearance.mode = mode }
        if (reveal.busy || !frame.active || VelkTheme.motion.animationsDisabled) {
            apply()
            return
        }
        reveal.busy = true
        const captured = frame.capture(holder)
        reveal.progress = 0
        frame.origin = VelkRules.revealOrigin(Qt.size(reveal.width, reveal.height),
                                              origin === null ? undefined : origin)
        apply()
        if (!captured) {
            reveal.finish()
            return
        }
        grow.start()
    }
    function finish() {
        grow.stop()
        frame.release()
        reveal.busy = false
    }

    Component.onCompleted: VelkTheme.appearance.revealer = reveal
    Component.onDestruction: {
        if (VelkTheme.appearance.revealer === reveal)
            VelkTheme.appearance.revealer = null
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    VelkRevealFrame {
        id: frame
        objectName: "revealFrame"
        anchors.fill: parent
        visible: frame.hasFrame
        // The emphasised ease: slow start, fast middle, long settle.
        progress: VelkRules.ease(0.2, 0, 0, 1, reveal.progress)
        Accessible.ignored: true
        onActiveChanged: if (!frame.active && reveal.busy) reveal.finish()
    }
    NumberAnimation {
        id: grow
        target: reveal
        property: "progress"
        from: 0
        to: 1
        duration: 680
        onFinished: reveal.finish()
    }
}
