import QtQuick
import Parvolan.Theme
import Parvolan.Live

// Four bars that dance with a live level, in the pair of colours of a tone. Silent, they still
// move a little; idle (not yet alive) they stand at their resting heights.
Item {
    id: bars

    property bool active: true
    // The live level now, 0 to 1.
    property real level: 0
    property real size: 16
    property string tone: "sound"

    implicitWidth: bars.size
    implicitHeight: bars.size

    VelkTone { id: colours; name: bars.tone }
    VelkSoundClock {
        id: clock
        active: bars.active
        input: bars.level
        // Where the desktop lets things repeat; the clock itself stops while the program is hidden.
        allowed: !VelkTheme.motion.animationsDisabled
        onPulsed: canvas.requestPaint()
    }
    VelkMotionTicker {
        running: clock.running && bars.VelkOnScreen.shown
        onTicked: (dt) => clock.advance(dt)
    }
    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = canvas.getContext("2d")
            const W = canvas.width
            const H = canvas.height
            ctx.reset()
            const gap = 0.12 * W
            const w = (W - 3 * gap) / 4
            const heights = VelkSoundMath.barHeights(clock.t, clock.level, clock.presence)
            for (let i = 0; i < 4; ++i) {
                const h = Math.max(w, heights[i] * H)
                const x = i * (w + gap)
                const y = (H - h) / 2
                const fill = ctx.createLinearGradient(0, y + h, 0, y)
                fill.addColorStop(0, colours.first)
                fill.addColorStop(1, colours.second)
                ctx.fillStyle = fill
                ctx.beginPath()
                ctx.roundedRect(x, y, w, h, w / 2, w / 2)
                ctx.fill()
            }
        }
    }
}
