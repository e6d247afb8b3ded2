import QtQuick
import Parvolan.Theme

// A progress track whose fill glides to `value` (0..1) over 1.1 seconds, in the signal
// gradient or the solid `tint` when given.
Item {
    id: bar

    property real value: 0
    property color tint: "transparent"
    property real shown: 0

    implicitHeight: 6
    implicitWidth: 200
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Progress")
    Accessible.description: Math.round(bar.value * 100) + "%"

    Behavior on shown {
        enabled: !VelkTheme.motion.animationsDisabled
        NumberAnimation { duration: 1100; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }
    Component.onCompleted: bar.shown = Qt.binding(() => Math.max(0, Math.min(1, bar.value)))

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: VelkTheme.colors.surfaceHigh
    }
    Rectangle {
        objectName: "fill"
        visible: bar.shown > 0
        width: bar.shown * bar.width
        height: parent.height
        radius: height / 2
        clip: true
        color: bar.tint.a > 0 ? bar.tint : VelkTheme.colors.accent
        gradient: bar.tint.a > 0 ? null : signal
        Gradient {
            id: signal
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: VelkTheme.colors.accent }
            GradientStop { position: 1; color: VelkTheme.colors.accent2 }
        }
    }
}
