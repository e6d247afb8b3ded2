import QtQuick
import Parvolan.Theme

// A thin bar that fills to `fraction`; while the fraction is not known (negative) a stretch of
// `stretch` of the track runs along it instead, as long as the bar can be seen and motion is allowed.
Rectangle {
    id: track

    property real fraction: -1
    property real stretch: 0.3
    property color barColor: VelkTheme.colors.accent
    readonly property bool indeterminate: track.fraction < 0

    height: 2
    clip: true
    color: VelkTheme.colors.hairline

    Rectangle {
        id: bar
        height: parent.height
        radius: track.radius
        color: track.barColor
        width: track.indeterminate ? track.width * track.stretch : track.width * Math.min(1, track.fraction)
    }
    NumberAnimation {
        objectName: "loop"
        target: bar
        property: "x"
        from: -bar.width
        to: track.width
        duration: 1200
        loops: Animation.Infinite
        running: track.indeterminate && track.VelkOnScreen.moving
        onStopped: bar.x = 0
    }
}
