import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The entrance of a list row: it rises `distance` points and fades in, starting 36 ms after
// the row before it. Decided once when it appears; rows past the fifteenth, `animate: false`
// and reduced motion show at once.
Item {
    id: reveal

    default property alias content: holder.data
    // Where content moved in from elsewhere goes.
    readonly property alias stage: holder
    property int index: 0
    property real distance: 14
    property int duration: 460
    property bool animate: true
    property bool playing: false
    property real v: 1
    readonly property real eased: VelkRules.ease(0.23, 1, 0.32, 1, reveal.v)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Component.onCompleted: {
        const delay = VelkRules.entranceDelayMs(reveal.index)
        reveal.playing = reveal.animate && !VelkTheme.motion.animationsDisabled && delay >= 0
        if (!reveal.playing)
            return
        reveal.v = 0
        if (delay === 0)
            run.start()
        else {
            wait.interval = delay
            wait.start()
        }
    }

    Item {
        id: holder
        width: reveal.width
        height: reveal.height
        opacity: reveal.playing ? Math.min(1, 1.6 * reveal.v) : 1
        scale: reveal.playing ? 0.98 + 0.02 * reveal.eased : 1
        transform: Translate { y: reveal.playing ? reveal.distance * (1 - reveal.eased) : 0 }
    }
    Timer { id: wait; onTriggered: run.start() }
    NumberAnimation { id: run; target: reveal; property: "v"; from: 0; to: 1; duration: reveal.duration }
}
