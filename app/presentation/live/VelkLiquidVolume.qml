import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// A volume slider whose filled part is liquid: its edge ripples with the live level. A press or
// drag sets the value under the pointer; near 100 % it settles on exactly 100 %. Every change
// reaches `moved` at once; the dragged value stays on screen until another value arrives.
Item {
    id: volume

    property real value: 1
    property real max: 2
    property string semanticLabel: ""
    property bool live: true
    property real level: 0
    property string tone: "sound"
    // Whether a change is taken; off: the slider only shows.
    property bool interactive: true

    signal moved(real value)

    property real dragValue: NaN
    property bool dragging: false
    readonly property real shown: Math.max(0, Math.min(volume.max, isNaN(volume.dragValue) ? volume.value : volume.dragValue))
    readonly property real fraction: volume.max > 0 ? Math.max(0, Math.min(1, volume.shown / volume.max)) : 0
    // The knob stays whole inside the track at both ends.
    readonly property real knobCentre: Math.max(volume.height / 2, Math.min(volume.width - volume.height / 2, volume.fraction * volume.width))

    function setValue(u) {
        if (!volume.interactive)
            return
        volume.dragValue = VelkSoundMath.settle(u, volume.max)
        volume.moved(volume.dragValue)
    }

    onValueChanged: if (!volume.dragging && !isNaN(volume.dragValue)) volume.dragValue = NaN
    onShownChanged: {
        reading.value = volume.shown
        canvas.requestPaint()
    }

    implicitHeight: 36
    implicitWidth: 200

    // What the keyboard and a screen reader reach: the volume as it shows, its range and its
    // step. The platform's value interface reads these very names off the item it speaks for,
    // so they sit on an item of their own: the outer `value` is what the owner last said, which
    // lags a change made here, and a value a screen reader writes must not cut the owner's
    // binding to it. Such a write is taken as a setting, like a key or a drag.
    Item {
        id: reading
        objectName: "liquidVolumeReading"
        anchors.fill: parent
        activeFocusOnTab: volume.interactive

        // Qt 6.4 reads the range as minimumValue and maximumValue, later releases as from and to.
        readonly property real minimumValue: 0
        readonly property real maximumValue: volume.max
        readonly property real from: reading.minimumValue
        readonly property real to: reading.maximumValue
        readonly property real stepSize: 0.1
        property real value: 0

        Component.onCompleted: reading.value = volume.shown
        onValueChanged: {
            if (reading.value === volume.shown)
                return
            volume.setValue(reading.value)
            // Settled on a value that already showed, or refused: it reads as what shows.
            reading.value = volume.shown
        }

        Accessible.role: Accessible.Slider
        Accessible.name: volume.semanticLabel
        // The percent a reader speaks: Qt 6.4 lets QML give a slider no text of its value, and
        // announces a change of the description.
        Accessible.description: VelkSoundMath.percent(volume.shown, volume.max)
        Accessible.onIncreaseAction: volume.setValue(volume.shown + reading.stepSize)
        Accessible.onDecreaseAction: volume.setValue(volume.shown - reading.stepSize)
        Keys.onRightPressed: volume.setValue(volume.shown + reading.stepSize)
        Keys.onUpPressed: volume.setValue(volume.shown + reading.stepSize)
        Keys.onLeftPressed: volume.setValue(volume.shown - reading.stepSize)
        Keys.onDownPressed: volume.setValue(volume.shown - reading.stepSize)
    }

    VelkTone { id: colours; name: volume.tone }
    VelkSoundClock {
        id: clock
        active: volume.live
        input: volume.level
        allowed: !VelkTheme.motion.animationsDisabled
        onPulsed: canvas.requestPaint()
    }
    VelkMotionTicker {
        running: clock.running && volume.VelkOnScreen.shown
        onTicked: (dt) => clock.advance(dt)
    }

    MouseArea {
        anchors.fill: parent
        enabled: volume.interactive
        cursorShape: volume.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        preventStealing: true
        onPressed: (mouse) => {
            reading.forceActiveFocus()
            volume.setValue(VelkSoundMath.valueAt(mouse.x, width, volume.max))
        }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            volume.dragging = true
            volume.setValue(VelkSoundMath.valueAt(mouse.x, width, volume.max))
        }
        onReleased: volume.dragging = false
        onCanceled: volume.dragging = false
    }

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = canvas.getContext("2d")
            const W = canvas.width
            const H = canvas.height
            ctx.reset()
            const F = volume.fraction * W
            const level = clock.level
            const presence = clock.presence
            const t = clock.t
            ctx.save()
            ctx.beginPath()
            ctx.roundedRect(0, 0, W, H, H / 2, H / 2)
            ctx.fillStyle = VelkTheme.colors.surfaceRaised
            ctx.fill()
            ctx.clip()
            if (F > 0) {
                const a = Math.min(F, (6 * level + 1.4) * presence)
                for (let k = 1; k >= 0; --k) {
                    ctx.beginPath()
                    ctx.moveTo(0, 0)
                    for (let j = 0; j <= 18; ++j) {
                        const y = H * j / 18
                        const x = Math.sin((j / 18) * Math.PI * 2.2 + 6.5 * t + 1.4 * k) * a + F + k * (3 * level + 2) * presence
                        ctx.lineTo(x, y)
                    }
                    ctx.lineTo(0, H)
                    ctx.closePath()
                    const fill = ctx.createLinearGradient(0, 0, Math.max(F, 1), 0)
                    fill.addColorStop(0, colours.first)
                    fill.addColorStop(1, colours.second)
                    ctx.globalAlpha = k === 0 ? 1.0 : 0.35
                    ctx.fillStyle = fill
                    ctx.fill()
                }
                ctx.globalAlpha = 0.14
                ctx.fillStyle = "white"
                ctx.fillRect(0, 0, F + a, 0.42 * H)
                ctx.globalAlpha = 1
            }
            // The 100 % mark.
            ctx.beginPath()
            ctx.lineWidth = 1.6
            ctx.lineCap = "round"
            ctx.strokeStyle = F >= 0.5 * W ? Qt.rgba(1, 1, 1, 0.6) : VelkTheme.colors.line
            ctx.moveTo(0.5 * W, 0.3 * H)
            ctx.lineTo(0.5 * W, 0.7 * H)
            ctx.stroke()
            ctx.restore()
        }
    }

    // The knob, outside the track's clip, on a soft shadow a little wider than itself.
    VelkSoftShadow {
        objectName: "liquidVolumeKnobShadow"
        width: 0.68 * volume.height
        height: width
        x: volume.knobCentre - width / 2
        y: (volume.height - height) / 2
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.2)
        blur: 4
    }
    Rectangle {
        objectName: "liquidVolumeKnob"
        width: 0.6 * volume.height
        height: width
        x: volume.knobCentre - width / 2
        y: (volume.height - height) / 2
        radius: width / 2
        antialiasing: true
        color: "white"
        Rectangle {
            width: 0.22 * volume.height
            height: width
            anchors.centerIn: parent
            radius: width / 2
            antialiasing: true
            color: colours.first
        }
    }
}
