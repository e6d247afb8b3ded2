import QtQuick
import Parvolan.Theme
import Parvolan.Workspace

// A drop area drawn over its item: while a drop would land here, a faint accent fill and an
// accent border fade in.
VelkDropArea {
    id: drop

    property real radius: 14

    Rectangle {
        anchors.fill: parent
        radius: drop.radius
        color: drop.hovering ? Qt.alpha(VelkTheme.colors.accent, 0.06) : "transparent"
        border.width: 2
        border.color: drop.hovering ? VelkTheme.colors.accent : "transparent"
        Behavior on color {
            ColorAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
        }
        Behavior on border.color {
            ColorAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
        }
    }
}
