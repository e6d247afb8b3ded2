import QtQuick
import Parvolan.Theme

// Where a finger is on a device's picture: a faint ring that grows into place as the touch begins.
Rectangle {
    id: mark

    property bool shown: false
    // The touch point, in the parent's coordinates.
    property real centreX: 0
    property real centreY: 0

    visible: mark.shown
    x: mark.centreX - 17
    y: mark.centreY - 17
    width: 34
    height: 34
    radius: 17
    color: Qt.rgba(1, 1, 1, 0.22)
    border.width: 1.5
    border.color: Qt.rgba(1, 1, 1, 0.7)
    onShownChanged: if (mark.shown) grow.restart()

    NumberAnimation {
        id: grow
        target: mark
        property: "scale"
        from: 0.7
        to: 1
        duration: VelkTheme.motion.scaled(180)
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
    }
}
