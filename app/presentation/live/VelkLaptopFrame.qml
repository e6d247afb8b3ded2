import QtQuick
import Parvolan.Kit

// A computer drawn as a laptop: the lid with its black face and camera housing around the
// screen, over the base with its finger groove. Fills its parent and centres the laptop in it.
// Painted only when its size changes, never per picture.
Item {
    id: laptop

    property color glow: "transparent"
    default property alias screen: holder.data

    // The whole laptop is 1.617 times as wide as it is high, lid and base together.
    readonly property real drawnWidth: Math.min(laptop.width, laptop.height * 1.6170213)
    readonly property real lid: laptop.drawnWidth / 1.14
    readonly property real lidHeight: laptop.lid / 1.5384615
    readonly property real base: 0.055 * laptop.lid
    readonly property real bezel: 0.022 * laptop.lid
    readonly property real corner: 0.035 * laptop.lid
    readonly property real drawnLeft: (laptop.width - laptop.drawnWidth) / 2
    readonly property real drawnTop: (laptop.height - laptop.lidHeight - laptop.base) / 2
    readonly property real lidLeft: laptop.drawnLeft + (laptop.drawnWidth - laptop.lid) / 2
    readonly property real face: 0.006 * laptop.lid

    // A rectangle with its own radius at the top corners and at the bottom corners.
    function shape(ctx, x, y, w, h, top, bottom) {
        ctx.beginPath()
        ctx.moveTo(x + top, y)
        ctx.lineTo(x + w - top, y)
        ctx.arcTo(x + w, y, x + w, y + top, top)
        ctx.lineTo(x + w, y + h - bottom)
        ctx.arcTo(x + w, y + h, x + w - bottom, y + h, bottom)
        ctx.lineTo(x + bottom, y + h)
        ctx.arcTo(x, y + h, x, y + h - bottom, bottom)
        ctx.lineTo(x, y + top)
        ctx.arcTo(x, y, x + top, y, top)
        ctx.closePath()
    }

    // The lid's shadows, the glow first when there is one: soft shadows drawn by the graphics
    // card, as a canvas's blur of this size takes the window's thread for a long while.
    VelkSoftShadow {
        visible: laptop.glow.a > 0
        x: laptop.lidLeft
        y: laptop.drawnTop
        width: laptop.lid
        height: laptop.lidHeight
        radius: laptop.corner
        color: Qt.rgba(laptop.glow.r, laptop.glow.g, laptop.glow.b, 0.2)
        blur: 0.12 * laptop.lid
    }
    VelkSoftShadow {
        x: laptop.lidLeft
        y: laptop.drawnTop
        width: laptop.lid
        height: laptop.lidHeight
        radius: laptop.corner
        color: Qt.rgba(0, 0, 0, 0.45)
        offsetY: 0.02 * laptop.lid
        blur: 0.05 * laptop.lid
    }

    Canvas {
        id: body
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const L = laptop.lid
            if (L <= 0)
                return
            const x = laptop.lidLeft, y = laptop.drawnTop, h = laptop.lidHeight, r = laptop.corner
            const metal = ctx.createLinearGradient(0, y, 0, y + h)
            metal.addColorStop(0, "#5A5D63")
            metal.addColorStop(1, "#2A2C30")
            ctx.fillStyle = metal
            laptop.shape(ctx, x, y, L, h, r, 0)
            ctx.fill()
            const f = laptop.face
            ctx.fillStyle = "#030304"
            laptop.shape(ctx, x + f, y + f, L - 2 * f, h - 2 * f, 0.85 * r, 0)
            ctx.fill()
            // The base across the whole width, and its finger groove.
            const B = laptop.base, W = laptop.drawnWidth
            const steel = ctx.createLinearGradient(0, y + h, 0, y + h + B)
            steel.addColorStop(0, "#8D9096")
            steel.addColorStop(0.5, "#5C5F65")
            steel.addColorStop(1, "#34363A")
            ctx.fillStyle = steel
            laptop.shape(ctx, laptop.drawnLeft, y + h, W, B, 0.15 * B, 0.9 * B)
            ctx.fill()
            ctx.fillStyle = Qt.rgba(0, 0, 0, 0.28)
            laptop.shape(ctx, laptop.drawnLeft + (W - 0.16 * W) / 2, y + h, 0.16 * W, 0.32 * B, 0, 0.3 * B)
            ctx.fill()
        }
    }

    Item {
        id: holder
        x: laptop.lidLeft + laptop.face + laptop.bezel
        y: laptop.drawnTop + laptop.face + laptop.bezel
        width: Math.max(0, laptop.lid - 2 * laptop.face - 2 * laptop.bezel)
        height: Math.max(0, laptop.lidHeight - 2 * laptop.face - 2.4 * laptop.bezel)
        clip: true
    }

    // Over the screen: its round corners in the face's black, and the camera housing hanging
    // from the top middle.
    Canvas {
        id: over
        x: holder.x
        y: holder.y
        width: holder.width
        height: holder.height
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = over.width, h = over.height, e = laptop.bezel
            if (w <= 0 || h <= 0)
                return
            const q = Math.min(0.35 * laptop.corner, w / 2, h / 2)
            ctx.fillStyle = "#030304"
            ctx.beginPath()
            ctx.rect(0, 0, w, h)
            ctx.moveTo(q, 0)
            ctx.arcTo(w, 0, w, h, q)
            ctx.arcTo(w, h, 0, h, q)
            ctx.arcTo(0, h, 0, 0, q)
            ctx.arcTo(0, 0, w, 0, q)
            ctx.closePath()
            ctx.fillRule = Qt.OddEvenFill
            ctx.fill()
            ctx.fillRule = Qt.WindingFill
            const housing = 0.13 * laptop.lid
            laptop.shape(ctx, (w - housing) / 2, 0, housing, 1.2 * e, 0, 0.6 * e)
            ctx.fill()
        }
    }

    onWidthChanged: { body.requestPaint(); over.requestPaint() }
    onHeightChanged: { body.requestPaint(); over.requestPaint() }
    onGlowChanged: body.requestPaint()
}
