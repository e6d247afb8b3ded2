import QtQuick
import Parvolan.Theme

// The check that confirms a finished connection: a disc grows, a ring spreads and fades, and
// the check draws itself, once per appearance; with reduced motion it shows finished at once.
Canvas {
    id: burst

    property color tint: VelkTheme.colors.success
    property real size: 44
    property real progress: 0

    width: burst.size
    height: burst.size
    onProgressChanged: requestPaint()
    onTintChanged: requestPaint()
    Component.onCompleted: {
        if (VelkTheme.motion.scaled(520) <= 0)
            burst.progress = 1
        else
            play.start()
    }

    NumberAnimation {
        id: play
        target: burst
        property: "progress"
        from: 0
        to: 1
        duration: 520
    }

    function ease(t) {
        // The kit's standard out curve, close enough for a one-off drawing.
        return 1 - Math.pow(1 - Math.max(0, Math.min(1, t)), 3)
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const cx = width / 2, cy = height / 2, r = Math.min(width, height) / 2
        const t = burst.progress
        const d = ease(t / 0.5), k = ease((t - 0.25) / 0.55), e = ease(t)
        if (e < 1) {
            ctx.strokeStyle = Qt.alpha(burst.tint, (1 - e) * 0.45)
            ctx.lineWidth = 2
            ctx.beginPath()
            ctx.arc(cx, cy, Math.min(r * (1 + 0.5 * e), r), 0, 2 * Math.PI)
            ctx.stroke()
        }
        ctx.fillStyle = Qt.alpha(burst.tint, d)
        ctx.beginPath()
        ctx.arc(cx, cy, r * (0.9 + 0.1 * d), 0, 2 * Math.PI)
        ctx.fill()
        if (k > 0) {
            const p = [[cx - 0.38 * r, cy + 0.02 * r], [cx - 0.1 * r, cy + 0.3 * r], [cx + 0.42 * r, cy - 0.28 * r]]
            const l1 = Math.hypot(p[1][0] - p[0][0], p[1][1] - p[0][1])
            const l2 = Math.hypot(p[2][0] - p[1][0], p[2][1] - p[1][1])
            let left = k * (l1 + l2)
            ctx.strokeStyle = "white"
            ctx.lineWidth = Math.max(2.2, 0.16 * r)
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.beginPath()
            ctx.moveTo(p[0][0], p[0][1])
            const f1 = Math.min(1, left / l1)
            ctx.lineTo(p[0][0] + (p[1][0] - p[0][0]) * f1, p[0][1] + (p[1][1] - p[0][1]) * f1)
            left -= l1
            if (left > 0) {
                const f2 = Math.min(1, left / l2)
                ctx.lineTo(p[1][0] + (p[2][0] - p[1][0]) * f2, p[1][1] + (p[2][1] - p[1][1]) * f2)
            }
            ctx.stroke()
        }
    }
}
