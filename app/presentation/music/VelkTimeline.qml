import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// The timeline of the full player: the waveform strip with the played part in the accent and a
// knob, scrubbed by a tap or a drag; under it the elapsed and total times.
Item {
    id: timeline

    required property var music
    property bool seekable: true
    // 0..1; follows the clock every frame while playing, the finger while scrubbing.
    property real fraction: 0
    property real dragFraction: -1
    property var folded: []
    property int foldedFor: 0
    property real grow: 0

    implicitHeight: 46 + 6 + 18
    Accessible.role: Accessible.Slider
    Accessible.name: "Playback position"
    Accessible.description: VelkMusic.time(timeline.fraction * timeline.duration) + " of " + VelkMusic.time(timeline.duration)
    readonly property real duration: timeline.music ? timeline.music.duration : 0
    readonly property real usable: Math.max(strip.width - 14, 0)
    readonly property int bars: Math.max(1, Math.round(timeline.usable / 6))

    function follow() {
        if (timeline.dragFraction >= 0)
            return
        const d = timeline.duration
        const p = timeline.music ? timeline.music.clockPosition() : 0
        timeline.fraction = d > 0 ? Math.max(0, Math.min(1, p / d)) : 0
    }
    function fractionAt(x) { return Math.max(0, Math.min(1, (x - 7) / Math.max(strip.width - 14, 1))) }
    function levels() {
        const wave = timeline.music ? timeline.music.waveform : []
        if (wave.length > 0 && timeline.foldedFor !== timeline.bars) {
            timeline.folded = VelkMusic.fold(wave, timeline.bars)
            timeline.foldedFor = timeline.bars
        }
        return wave.length > 0 ? timeline.folded : []
    }

    Timer {
        interval: 16
        repeat: true
        running: timeline.music && timeline.music.playing && timeline.dragFraction < 0 && timeline.VelkOnScreen.shown
        onTriggered: timeline.follow()
    }
    Connections {
        target: timeline.music
        function onPositionChanged() { timeline.follow() }
        function onWaveformChanged() {
            timeline.foldedFor = 0
            timeline.grow = 0
            if (timeline.music.waveform.length > 0)
                growIn.start()
        }
    }
    NumberAnimation { id: growIn; target: timeline; property: "grow"; from: 0; to: 1; duration: 650; easing.type: Easing.OutCubic }
    onFractionChanged: strip.requestPaint()
    onGrowChanged: strip.requestPaint()
    Component.onCompleted: timeline.follow()

    Canvas {
        id: strip
        objectName: "waveStrip"
        width: parent.width
        height: 46
        onWidthChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const U = timeline.usable
            const n = timeline.bars
            const folded = timeline.levels()
            const p = 7 + timeline.fraction * U
            const unplayed = Qt.alpha(VelkTheme.colors.text, 0.08)
            const played = timeline.seekable ? VelkTheme.colors.accent : unplayed
            for (let i = 0; i < n; ++i) {
                const ripple = (2 + 18 * Math.abs(Math.sin(0.61 * i)) + 16 * Math.abs(Math.cos(0.19 * i))) / 36
                let level = ripple
                if (folded.length === n) {
                    const g = 1 - Math.pow(1 - timeline.grow, 3)
                    level = ripple + (folded[i] - ripple) * g
                }
                level = Math.max(0, Math.min(1, level))
                const h = 6 + 36 * level
                const x = 7 + i * U / n
                const y = height / 2 - h / 2
                ctx.fillStyle = x + 3 <= p ? played : unplayed
                ctx.fillRect(x, y, 3, h)
                if (x < p && x + 3 > p) {
                    ctx.fillStyle = played
                    ctx.fillRect(x, y, p - x, h)
                }
            }
            if (timeline.seekable) {
                ctx.fillStyle = VelkTheme.colors.accent
                if (timeline.dragFraction >= 0) {
                    ctx.fillStyle = Qt.alpha(VelkTheme.colors.accent, 0.18)
                    ctx.beginPath(); ctx.arc(p, height / 2, 16.8, 0, 2 * Math.PI); ctx.fill()
                    ctx.fillStyle = VelkTheme.colors.accent
                    ctx.beginPath(); ctx.arc(p, height / 2, 7, 0, 2 * Math.PI); ctx.fill()
                } else {
                    ctx.beginPath(); ctx.arc(p, height / 2, 5, 0, 2 * Math.PI); ctx.fill()
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: timeline.seekable
            preventStealing: true
            onPressed: mouse => {
                timeline.dragFraction = timeline.fractionAt(mouse.x)
                timeline.fraction = timeline.dragFraction
            }
            onPositionChanged: mouse => {
                if (!pressed)
                    return
                timeline.dragFraction = timeline.fractionAt(mouse.x)
                timeline.fraction = timeline.dragFraction
            }
            function release() {
                if (timeline.dragFraction < 0)
                    return
                const at = timeline.duration * timeline.dragFraction
                timeline.dragFraction = -1
                timeline.music.seekMs(at)
            }
            onReleased: release()
            onCanceled: release()
        }
    }
    VelkText {
        anchors.left: parent.left
        anchors.leftMargin: 7
        y: strip.height + 6
        role: "meta"
        color: VelkTheme.colors.textSecondary
        text: VelkMusic.time(timeline.fraction * timeline.duration)
    }
    VelkText {
        objectName: "totalTime"
        anchors.right: parent.right
        anchors.rightMargin: 7
        y: strip.height + 6
        role: "meta"
        color: VelkTheme.colors.textSecondary
        text: VelkMusic.time(timeline.duration)
    }
}
