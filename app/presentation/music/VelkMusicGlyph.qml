import QtQuick
import Parvolan.Theme

// The transport marks the icon font lacks, drawn: "play", "pause", "next", "previous", "back10"
// and "forward10" (a bent arrow around the number).
Canvas {
    id: glyph

    property string shape: "play"
    property color color: VelkTheme.colors.text
    property real size: 24

    implicitWidth: glyph.size
    implicitHeight: glyph.size
    onShapeChanged: requestPaint()
    onColorChanged: requestPaint()
    Accessible.role: Accessible.Graphic
    Accessible.name: glyph.shape

    onPaint: {
        const ctx = getContext("2d")
        const s = glyph.size
        ctx.reset()
        ctx.fillStyle = glyph.color
        ctx.strokeStyle = glyph.color
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        const triangle = (x0, x1, top, bottom) => {
            ctx.beginPath()
            ctx.moveTo(x0, top)
            ctx.lineTo(x1, (top + bottom) / 2)
            ctx.lineTo(x0, bottom)
            ctx.closePath()
            ctx.fill()
        }
        switch (glyph.shape) {
        case "play":
            triangle(s * 0.3, s * 0.8, s * 0.18, s * 0.82)
            break
        case "pause":
            ctx.fillRect(s * 0.26, s * 0.2, s * 0.16, s * 0.6)
            ctx.fillRect(s * 0.58, s * 0.2, s * 0.16, s * 0.6)
            break
        case "next":
            triangle(s * 0.2, s * 0.66, s * 0.22, s * 0.78)
            ctx.fillRect(s * 0.68, s * 0.22, s * 0.11, s * 0.56)
            break
        case "previous":
            ctx.save()
            ctx.translate(s, 0)
            ctx.scale(-1, 1)
            triangle(s * 0.2, s * 0.66, s * 0.22, s * 0.78)
            ctx.fillRect(s * 0.68, s * 0.22, s * 0.11, s * 0.56)
            ctx.restore()
            break
        case "back10":
        case "forward10": {
            const back = glyph.shape === "back10"
            ctx.lineWidth = Math.max(1.5, s * 0.08)
            ctx.beginPath()
            if (back)
                ctx.arc(s / 2, s / 2, s * 0.36, -Math.PI * 0.6, Math.PI * 1.25, false)
            else
                ctx.arc(s / 2, s / 2, s * 0.36, -Math.PI * 0.4, -Math.PI * 1.25, true)
            ctx.stroke()
            const tipX = back ? s / 2 - s * 0.11 : s / 2 + s * 0.11
            ctx.beginPath()
            ctx.moveTo(tipX + (back ? s * 0.14 : -s * 0.14), s * 0.04)
            ctx.lineTo(tipX, s * 0.14)
            ctx.lineTo(tipX + (back ? s * 0.14 : -s * 0.14), s * 0.25)
            ctx.stroke()
            ctx.font = "bold " + Math.round(s * 0.3) + "px sans-serif"
            ctx.textAlign = "center"
            ctx.textBaseline = "middle"
            ctx.fillText("10", s / 2, s * 0.55)
            break
        }
        }
    }
}
