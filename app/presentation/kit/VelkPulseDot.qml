import QtQuick
import Parvolan.Theme

// An 8-point dot with a halo that grows and fades every 1.6 seconds while it can be seen.
Item {
    id: dot

    property color tint: VelkTheme.colors.accent
    property real t

    implicitWidth: 8
    implicitHeight: 8

    Rectangle {
        anchors.centerIn: parent
        width: 8 + 10 * dot.t
        height: width
        radius: width / 2
        color: Qt.alpha(dot.tint, (1 - dot.t) * 0.45)
    }
    Rectangle {
        anchors.fill: parent
        radius: 4
        color: dot.tint
    }
    NumberAnimation on t {
        objectName: "loop"
        from: 0; to: 1; duration: 1600
        loops: Animation.Infinite
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        running: dot.VelkOnScreen.moving
    }
}
