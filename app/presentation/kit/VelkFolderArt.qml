import QtQuick

// A painted folder `size` wide and 0.8 × `size` high in `tint`.
Canvas {
    id: art

    property real size: 44
    property color tint: "#FFDE8C"

    implicitWidth: art.size
    implicitHeight: art.size * 0.8
    width: art.size
    height: art.size * 0.8
    onTintChanged: art.requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const w = width
        const h = height
        ctx.reset()
        ctx.fillStyle = Qt.darker(art.tint, 1.16)
        ctx.beginPath()
        ctx.moveTo(0.02 * w, 0.14 * h)
        ctx.quadraticCurveTo(0.02 * w, 0.02 * h, 0.13 * w, 0.02 * h)
        ctx.lineTo(0.36 * w, 0.02 * h)
        ctx.quadraticCurveTo(0.42 * w, 0.02 * h, 0.46 * w, 0.09 * h)
        ctx.lineTo(0.5 * w, 0.15 * h)
        ctx.lineTo(0.87 * w, 0.15 * h)
        ctx.quadraticCurveTo(0.98 * w, 0.15 * h, 0.98 * w, 0.28 * h)
        ctx.lineTo(0.98 * w, 0.9 * h)
        ctx.lineTo(0.02 * w, 0.9 * h)
        ctx.closePath()
        ctx.fill()
        ctx.fillStyle = art.tint
        ctx.beginPath()
        ctx.roundedRect(0, 0.26 * h, w, 0.74 * h, 0.11 * w, 0.11 * w)
        ctx.fill()
        ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.35)
        ctx.lineWidth = 1
        ctx.beginPath()
        ctx.roundedRect(0.6, 0.26 * h + 0.6, w - 1.2, 0.74 * h - 1.2, 0.11 * w, 0.11 * w)
        ctx.stroke()
    }
}
