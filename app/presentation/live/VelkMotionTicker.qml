import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// What moves a sound view's clock: every frame where windows draw on a thread of their own;
// where every window draws on the interface thread, every other beat of the beat the program's
// moving views share, 12.5 times a second. Each frame there redraws the whole window in software
// on the thread the program's own work (its sound among it) runs on, some 30 ms of it for a
// device's page, and a view on a timer of its own would cost frames of its own.
Item {
    id: ticker

    property bool running: false
    signal ticked(real dt)

    readonly property bool sparing: VelkTheme.motion.drawsOnInterfaceThread

    FrameAnimation {
        running: ticker.running && !ticker.sparing
        onTriggered: ticker.ticked(frameTime)
    }
    VelkBeatLoop {
        every: 2
        running: ticker.running && ticker.sparing
        onStepped: (seconds) => ticker.ticked(seconds)
    }
}
