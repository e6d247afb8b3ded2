import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// What a device's picture shows while its screen is not watched: a dark lock screen with the
// time, and a hint when a click can work it.
Item {
    id: lock

    property bool computer: false
    property string hint: ""
    readonly property real side: Math.min(lock.width, lock.height)

    objectName: "lockScreen"
    clip: true

    Rectangle {
        anchors.fill: parent
        color: "#050608"
    }
    // The glow of the accent from above, left of the middle, fading to black.
    Canvas {
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            const r = 1.5 * Math.min(width, height)
            const cx = width * 0.35
            const cy = height * 0.05
            const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, r)
            glow.addColorStop(0, String(Qt.tint("#10131C", Qt.alpha(VelkTheme.colors.accent, 0.32))))
            glow.addColorStop(0.55, "#0A0B10")
            glow.addColorStop(1, "#050608")
            ctx.fillStyle = glow
            ctx.fillRect(0, 0, width, height)
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }

    Column {
        anchors.fill: parent
        Item { width: 1; height: lock.side * (lock.computer ? 0.12 : 0.3) }
        VelkText {
            id: clock
            objectName: "lockClock"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "display"
            color: "white"
            size: Math.max(1, lock.side * (lock.computer ? 0.2 : 0.26))
            weight: Font.Light
            lineHeight: 1.0
            text: VelkLiveShapes.clockNow()
        }
    }
    VelkText {
        objectName: "lockHint"
        visible: lock.hint !== ""
        anchors.bottom: parent.bottom
        anchors.bottomMargin: lock.side * 0.1
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        role: "meta"
        size: Math.min(12, Math.max(9, lock.side * 0.07))
        color: Qt.alpha("white", 0.7)
        text: lock.hint
    }
    // The clock moves on while the lock screen shows; the timer goes with it.
    Timer {
        interval: 20000
        repeat: true
        running: lock.VelkOnScreen.shown
        // Shown again after a while away, it shows the time at once.
        triggeredOnStart: true
        onTriggered: clock.text = VelkLiveShapes.clockNow()
    }
}
