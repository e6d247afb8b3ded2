pragma ComponentBehavior: Bound

import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// A phone or tablet drawn around its live screen: the metal band in the preset's finish, the
// black bezel, round screen corners, the camera cut-outs and the side keys, turned with the
// picture. The preset comes from the screen the device reports (its look), else from the model
// text. Fills its parent and centres the drawn device in it. Painted only when its size or shape
// changes, never per picture.
Item {
    id: frame

    // Width over height of the picture as shown.
    property real aspect: 0.45
    // The device look as it came ({} before the device told it).
    property var look: ({})
    // Stands in for the look's model: the device's name.
    property string model: ""
    property color glow: "transparent"
    // The drawn keys press the device's own keys.
    property bool keysEnabled: false
    signal keyPressed(string name)
    default property alias screen: holder.data

    readonly property var shape: VelkDeviceFrameLayout.layout(frame.look ? frame.look : ({}), frame.model, frame.aspect,
                                                              frame.width, frame.height)
    readonly property bool drawn: frame.shape.screen !== undefined
    readonly property real shortSide: frame.drawn ? Math.min(frame.shape.screen.width, frame.shape.screen.height) : 0

    function roundedRect(ctx, x, y, w, h, r) {
        const q = Math.max(0, Math.min(r, w / 2, h / 2))
        ctx.moveTo(x + q, y)
        ctx.arcTo(x + w, y, x + w, y + h, q)
        ctx.arcTo(x + w, y + h, x, y + h, q)
        ctx.arcTo(x, y + h, x, y, q)
        ctx.arcTo(x, y, x + w, y, q)
        ctx.closePath()
    }

    // The body's shadows, the glow first when there is one: soft shadows drawn by the graphics
    // card, as a canvas's blur of this size takes the window's thread for a long while.
    Repeater {
        model: frame.drawn ? [
            { shown: frame.glow.a > 0, color: Qt.rgba(frame.glow.r, frame.glow.g, frame.glow.b, 0.22), dy: 0,
              blur: 0.22 * frame.shortSide, spread: 0.01 * frame.shortSide },
            { shown: true, color: Qt.rgba(0, 0, 0, 0.55), dy: 0.035 * frame.shortSide, blur: 0.09 * frame.shortSide, spread: 0 },
            { shown: true, color: Qt.rgba(0, 0, 0, 0.35), dy: 0.006 * frame.shortSide, blur: 0.015 * frame.shortSide, spread: 0 }
        ] : []
        delegate: VelkSoftShadow {
            required property var modelData
            visible: modelData.shown
            x: frame.shape.body.x
            y: frame.shape.body.y
            width: frame.shape.body.width
            height: frame.shape.body.height
            radius: frame.shape.bodyRadius
            color: modelData.color
            offsetY: modelData.dy
            blur: modelData.blur
            spread: modelData.spread
        }
    }

    // The side keys, under the body so only what stands out of it shows.
    Repeater {
        model: frame.drawn ? frame.shape.keys : []
        delegate: Item {
            id: key
            required property var modelData
            readonly property bool upright: key.modelData.side === "left" || key.modelData.side === "right"
            readonly property real t: key.modelData.thickness
            readonly property bool clickable: frame.keysEnabled && key.modelData.name !== ""
            readonly property bool lit: key.clickable && press.containsMouse
            readonly property var colors: frame.shape.colors
            // Pressed, it goes a little into the body.
            readonly property real inward: press.pressed && key.clickable ? 0.45 * key.t : 0
            objectName: "deviceKey_" + (key.modelData.name === "" ? "switch" : key.modelData.name)
            x: key.modelData.x + (key.modelData.side === "left" ? key.inward : key.modelData.side === "right" ? -key.inward : 0)
            y: key.modelData.y + (key.modelData.side === "top" ? key.inward : key.modelData.side === "bottom" ? -key.inward : 0)
            width: key.modelData.width
            height: key.modelData.height
            Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(120); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
            Behavior on y { NumberAnimation { duration: VelkTheme.motion.scaled(120); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
            Accessible.role: Accessible.Button
            Accessible.name: key.modelData.label
            Accessible.onPressAction: if (key.clickable) frame.keyPressed(key.modelData.name)
            Rectangle {
                anchors.fill: parent
                radius: key.t
                border.width: key.lit ? 1 : 0
                border.color: Qt.rgba(VelkTheme.colors.accent2.r, VelkTheme.colors.accent2.g, VelkTheme.colors.accent2.b, 0.5)
                gradient: Gradient {
                    orientation: key.upright ? Gradient.Horizontal : Gradient.Vertical
                    GradientStop { position: 0; color: key.lit ? Qt.tint(key.colors[0], Qt.rgba(1, 1, 1, 0.35)) : key.colors[0] }
                    GradientStop { position: 1; color: key.lit ? key.colors[1] : key.colors[2] }
                }
            }
            MouseArea {
                id: press
                anchors.fill: parent
                anchors.margins: -0.8 * key.t
                enabled: key.clickable
                hoverEnabled: true
                cursorShape: key.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
                onReleased: mouse => { if (containsMouse) frame.keyPressed(key.modelData.name) }
            }
            VelkTooltip { text: key.modelData.label; shown: press.containsMouse }
        }
    }

    // The body: the band in its finish, its edge lights, and the black bezel inside it.
    Canvas {
        id: body
        anchors.fill: parent
        visible: frame.drawn
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (!frame.drawn)
                return
            const b = frame.shape.body
            const c = frame.shape.colors
            const r = frame.shape.bodyRadius
            const metal = ctx.createLinearGradient(b.x, b.y, b.x + b.width, b.y + b.height)
            metal.addColorStop(0, c[0])
            metal.addColorStop(0.3, c[1])
            metal.addColorStop(0.7, c[2])
            metal.addColorStop(1, c[3])
            ctx.fillStyle = metal
            ctx.beginPath()
            frame.roundedRect(ctx, b.x, b.y, b.width, b.height, r)
            ctx.fill()
            const light = ctx.createLinearGradient(b.x, b.y, b.x, b.y + b.height)
            light.addColorStop(0, Qt.rgba(1, 1, 1, 0.36))
            light.addColorStop(0.5, Qt.rgba(1, 1, 1, 0.06))
            light.addColorStop(1, Qt.rgba(1, 1, 1, 0.18))
            ctx.strokeStyle = light
            ctx.lineWidth = 1
            ctx.beginPath()
            frame.roundedRect(ctx, b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1, r - 0.5)
            ctx.stroke()
            const rim = frame.shape.rim
            const ir = Math.max(0, r - rim)
            ctx.strokeStyle = Qt.rgba(0, 0, 0, 0.6)
            ctx.lineWidth = 1.2
            ctx.beginPath()
            frame.roundedRect(ctx, b.x + rim - 0.6, b.y + rim - 0.6, b.width - 2 * rim + 1.2, b.height - 2 * rim + 1.2, ir + 0.6)
            ctx.stroke()
            ctx.fillStyle = "#030304"
            ctx.beginPath()
            frame.roundedRect(ctx, b.x + rim, b.y + rim, b.width - 2 * rim, b.height - 2 * rim, ir)
            ctx.fill()
            ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.08)
            ctx.lineWidth = 0.8
            ctx.beginPath()
            frame.roundedRect(ctx, b.x + rim + 0.6, b.y + rim + 0.6, b.width - 2 * rim - 1.2, b.height - 2 * rim - 1.2, ir - 0.6)
            ctx.stroke()
        }
    }

    // The live screen.
    Item {
        id: holder
        x: frame.drawn ? frame.shape.screen.x : 0
        y: frame.drawn ? frame.shape.screen.y : 0
        width: frame.drawn ? frame.shape.screen.width : 0
        height: frame.drawn ? frame.shape.screen.height : 0
        clip: true
    }

    // Over the picture, letting the pointer through: the screen's round corners and its camera
    // cut-outs.
    Canvas {
        id: cuts
        x: holder.x
        y: holder.y
        width: holder.width
        height: holder.height
        visible: frame.drawn
        function lens(ctx, cx, cy, r) {
            const glass = ctx.createRadialGradient(cx - 0.3 * r, cy - 0.35 * r, 0, cx - 0.3 * r, cy - 0.35 * r, 0.9 * 2 * r)
            glass.addColorStop(0, "#2E3A58")
            glass.addColorStop(0.55, "#0B0F1A")
            glass.addColorStop(1, "#020203")
            ctx.fillStyle = glass
            ctx.beginPath()
            ctx.arc(cx, cy, r, 0, 2 * Math.PI)
            ctx.fill()
            ctx.fillStyle = Qt.rgba(1, 1, 1, 0.3)
            ctx.beginPath()
            ctx.arc(cx - 0.38 * r, cy - 0.4 * r, 0.17 * r, 0, 2 * Math.PI)
            ctx.fill()
        }
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (!frame.drawn)
                return
            const w = cuts.width
            const h = cuts.height
            // The corners: the bezel's black outside the screen's rounded shape.
            ctx.fillStyle = "#030304"
            ctx.beginPath()
            ctx.rect(0, 0, w, h)
            frame.roundedRect(ctx, 0, 0, w, h, frame.shape.screenRadius)
            ctx.fillRule = Qt.OddEvenFill
            ctx.fill()
            ctx.fillRule = Qt.WindingFill
            for (const cut of frame.shape.cuts) {
                ctx.fillStyle = "#010102"
                const l = cut.x, t = cut.y, r = cut.x + cut.width, b = cut.y + cut.height
                if (cut.kind === "hole") {
                    const radius = Math.min(cut.width, cut.height) / 2
                    ctx.beginPath()
                    ctx.arc(l + cut.width / 2, t + cut.height / 2, radius, 0, 2 * Math.PI)
                    ctx.fill()
                    cuts.lens(ctx, l + cut.width / 2, t + cut.height / 2, 0.6 * radius)
                } else if (cut.kind === "island") {
                    ctx.beginPath()
                    frame.roundedRect(ctx, l, t, cut.width, cut.height, cut.height / 2)
                    ctx.fill()
                    cuts.lens(ctx, r - cut.height / 2, t + cut.height / 2, 0.2 * cut.height)
                } else {
                    // Drawn as it hangs from the top edge, then turned to the edge it is on.
                    const odd = cut.turns % 2 === 1
                    const nw = odd ? cut.height : cut.width
                    const nh = odd ? cut.width : cut.height
                    const a = 0.5 * nh, c = 0.6 * nh
                    ctx.save()
                    ctx.translate(l + cut.width / 2, t + cut.height / 2)
                    ctx.rotate(-cut.turns * Math.PI / 2)
                    const nl = -nw / 2, nt = -nh / 2, nr = nw / 2, nb = nh / 2
                    ctx.beginPath()
                    ctx.moveTo(nl - a, nt)
                    ctx.quadraticCurveTo(nl, nt, nl, nt + a)
                    ctx.lineTo(nl, nb - c)
                    ctx.quadraticCurveTo(nl, nb, nl + c, nb)
                    ctx.lineTo(nr - c, nb)
                    ctx.quadraticCurveTo(nr, nb, nr, nb - c)
                    ctx.lineTo(nr, nt + a)
                    ctx.quadraticCurveTo(nr, nt, nr + a, nt)
                    ctx.closePath()
                    ctx.fill()
                    if (nw > 3 * nh) {
                        ctx.fillStyle = "#26272B"
                        ctx.beginPath()
                        frame.roundedRect(ctx, -0.1 * nw, nt + 0.42 * nh - 0.07 * nh, 0.2 * nw, 0.14 * nh, 0.07 * nh)
                        ctx.fill()
                        cuts.lens(ctx, 0.2 * nw, nt + 0.45 * nh, 0.2 * nh)
                    }
                    ctx.restore()
                }
            }
        }
    }

    onShapeChanged: {
        body.requestPaint()
        cuts.requestPaint()
    }
}
