import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// A tile that fills with its colours from where it was tapped while it is lit, and carries
// waves that move with the live level while its share runs. What it holds is drawn above the
// painting; a press shrinks the whole tile a little.
Item {
    id: tile

    default property alias content: holder.data
    // Filled: the share runs, starts or failed.
    property bool lit: false
    // Running: the waves move.
    property bool on: false
    property bool failed: false
    property string tone: "sound"
    // The live level now, 0 to 1.
    property real level: 0
    readonly property real radius: 18
    signal tap()

    // 0 (empty) to 1 (full); a tile made lit starts full. Set, not bound to `lit`: a binding would
    // jump to its end the moment `lit` changes, before the animation could move it.
    property real fill: 0
    Component.onCompleted: tile.fill = tile.lit ? 1 : 0
    // Where the last press was, in the tile; none before the first.
    property point origin: Qt.point(-1, -1)
    readonly property bool pressed: mouse.pressed

    onLitChanged: {
        fillAnimation.stop()
        if (VelkTheme.motion.animationsDisabled) {
            tile.fill = tile.lit ? 1 : 0
            return
        }
        fillAnimation.to = tile.lit ? 1 : 0
        fillAnimation.duration = VelkTheme.motion.scaled(tile.lit ? 580 : 260)
        fillAnimation.easing.bezierCurve = tile.lit ? [0.23, 1, 0.32, 1, 1, 1] : [0.4, 0, 1, 1, 1, 1]
        fillAnimation.start()
    }
    onFillChanged: canvas.requestPaint()
    onWidthChanged: canvas.requestPaint()
    onHeightChanged: canvas.requestPaint()
    onFailedChanged: canvas.requestPaint()
    onToneChanged: canvas.requestPaint()

    NumberAnimation {
        id: fillAnimation
        target: tile
        property: "fill"
        easing.type: Easing.Bezier
    }

    VelkTone { id: colours; name: tile.tone }
    readonly property color first: tile.failed ? VelkTheme.colors.warning : colours.first
    readonly property color second: tile.failed ? VelkTheme.colors.warning : colours.second

    VelkSoundClock {
        id: clock
        active: tile.on
        input: tile.level
        allowed: !VelkTheme.motion.animationsDisabled
        onPulsed: canvas.requestPaint()
    }
    VelkMotionTicker {
        running: clock.running && tile.VelkOnScreen.shown
        onTicked: (dt) => clock.advance(dt)
    }

    VelkPress {
        id: press
        anchors.fill: parent
        pressed: tile.pressed
        pressedScale: 0.97
        Item {
            width: press.width
            height: press.height
            Canvas {
                id: canvas
                objectName: "liquidTilePaint"
                anchors.fill: parent
                onPaint: {
                    const ctx = canvas.getContext("2d")
                    const W = canvas.width
                    const H = canvas.height
                    const r = tile.radius
                    const fill = tile.fill
                    ctx.reset()
                    ctx.beginPath()
                    ctx.roundedRect(0, 0, W, H, r, r)
                    ctx.fillStyle = VelkTheme.colors.surface
                    ctx.fill()
                    if (fill > 0) {
                        ctx.save()
                        ctx.clip()
                        const ox = tile.origin.x >= 0 ? tile.origin.x : H / 2
                        const oy = tile.origin.y >= 0 ? tile.origin.y : H / 2
                        const wash = ctx.createLinearGradient(0, 0, W, H)
                        wash.addColorStop(0, Qt.alpha(tile.first, 0.2))
                        wash.addColorStop(1, Qt.alpha(tile.second, 0.12))
                        ctx.fillStyle = wash
                        ctx.beginPath()
                        ctx.arc(ox, oy, VelkSoundMath.tileFillRadius(W, H, ox, oy, fill), 0, 2 * Math.PI)
                        ctx.fill()
                        const presence = clock.presence
                        if (presence > 0) {
                            for (let k = 0; k <= 1; ++k) {
                                const crest = VelkSoundMath.tileWave(W, H, clock.t, clock.level, presence, k)
                                ctx.beginPath()
                                ctx.moveTo(0, H)
                                for (let i = 0; i < crest.length; i += 2)
                                    ctx.lineTo(crest[i], crest[i + 1])
                                ctx.lineTo(W, H)
                                ctx.closePath()
                                ctx.fillStyle = Qt.alpha(k === 0 ? tile.first : tile.second, (0.18 - 0.06 * k) * fill * presence)
                                ctx.fill()
                            }
                        }
                        ctx.restore()
                    }
                    // The border warms from the hairline towards the first colour as it fills.
                    const line = VelkTheme.colors.hairline
                    const warm = Qt.alpha(tile.first, 0.55)
                    ctx.strokeStyle = Qt.rgba(line.r + (warm.r - line.r) * fill, line.g + (warm.g - line.g) * fill,
                                              line.b + (warm.b - line.b) * fill, line.a + (warm.a - line.a) * fill)
                    ctx.lineWidth = 1 + 0.5 * fill
                    ctx.beginPath()
                    ctx.roundedRect(0.5, 0.5, W - 1, H - 1, r - 0.5, r - 0.5)
                    ctx.stroke()
                }
            }
            Item {
                id: holder
                anchors.fill: parent
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onPressed: (event) => tile.origin = Qt.point(event.x, event.y)
        onClicked: tile.tap()
    }
}
