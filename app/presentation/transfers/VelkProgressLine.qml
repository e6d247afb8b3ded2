import QtQuick
import Parvolan.Theme

// A thin progress bar; a negative `progress` means not known yet, and a short segment then
// sweeps the track.
Rectangle {
    id: line

    property real progress: -1
    readonly property bool indeterminate: line.progress < 0

    height: 4
    radius: 8
    color: VelkTheme.colors.surfaceHigh
    clip: true

    Rectangle {
        id: bar
        height: parent.height
        radius: parent.radius
        color: VelkTheme.colors.inverse
        width: line.indeterminate ? line.width * 0.3 : line.width * Math.min(1, line.progress)
        x: 0
    }
    NumberAnimation {
        target: bar
        property: "x"
        from: -line.width * 0.3
        to: line.width
        duration: 1200
        loops: Animation.Infinite
        // A hidden window's animations tick on a timer of their own: they stop with it.
        running: line.indeterminate && line.visible && !VelkTheme.motion.animationsDisabled
                 && line.Window.visibility !== Window.Hidden && line.Window.visibility !== Window.Minimized
        onStopped: bar.x = 0
    }
}
