import QtQuick
import Parvolan.Theme

// What moves a sound view's clock: every frame where windows draw on a thread of their own;
// where every window draws on the interface thread, 25 times a second, since each frame there
// redraws the whole window on the thread the program's own work (its sound among it) runs on.
Item {
    id: ticker

    property bool running: false
    signal ticked(real dt)

    readonly property bool sparing: VelkTheme.motion.drawsOnInterfaceThread
    property real last: 0

    FrameAnimation {
        running: ticker.running && !ticker.sparing
        onTriggered: ticker.ticked(frameTime)
    }
    Timer {
        interval: 40
        repeat: true
        running: ticker.running && ticker.sparing
        onRunningChanged: ticker.last = Date.now()
        onTriggered: {
            const now = Date.now()
            ticker.ticked((now - ticker.last) / 1000)
            ticker.last = now
        }
    }
}
