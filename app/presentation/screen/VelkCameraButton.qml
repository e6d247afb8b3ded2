import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// The round button of the live pages: an icon, a short text or a label; filled white while
// active; without an action its content is shown faint. The tooltip is its accessible name.
T.AbstractButton {
    id: button

    property string iconText: ""
    property string shortText: ""
    property string label: ""
    property int quarterTurns: 0
    property string tooltip: ""
    property bool active: false
    property real size: 44
    property bool actionable: true
    readonly property bool worded: button.shortText !== "" || button.label !== ""
    readonly property color ink: button.active ? "black" : Qt.rgba(1, 1, 1, button.enabled ? 1 : 0.4)

    enabled: button.actionable
    focusPolicy: Qt.NoFocus
    implicitHeight: button.size
    implicitWidth: Math.max(button.size, button.implicitContentWidth + (button.worded ? 24 : 0))
    leftInset: 2
    rightInset: 2
    scale: button.down ? 0.92 : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    Accessible.checked: button.active
    Accessible.onPressAction: if (button.enabled) button.clicked()

    // Pressed or pointed at, the accent shows through as the button's response.
    background: Rectangle {
        radius: height / 2
        color: button.active ? Qt.rgba(1, 1, 1, 0.94)
             : button.enabled && (button.down || button.hovered) ? Qt.alpha(VelkTheme.colors.accent, 0.3) : "transparent"
        Behavior on color {
            ColorAnimation {
                duration: VelkTheme.motion.scaled(180)
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
            }
        }
    }
    // The content stands in the middle: its padding is what the button has to spare.
    leftPadding: Math.max(0, (button.width - button.implicitContentWidth) / 2)
    rightPadding: 0
    topPadding: Math.max(0, (button.height - button.implicitContentHeight) / 2)
    bottomPadding: 0
    contentItem: Row {
        spacing: button.iconText !== "" && button.worded ? 6 : 0
        VelkIcon {
            visible: button.iconText !== ""
            anchors.verticalCenter: parent.verticalCenter
            glyph: button.iconText
            size: button.size * 0.5
            color: button.ink
            rotation: button.quarterTurns * 90
        }
        VelkText {
            visible: button.worded
            anchors.verticalCenter: parent.verticalCenter
            text: button.shortText !== "" ? button.shortText : button.label
            textFormat: Text.PlainText
            size: 13
            weight: Font.DemiBold
            tabular: true
            color: button.ink
        }
    }
    VelkTooltip { text: button.tooltip; shown: button.hovered && button.tooltip !== "" }
}
