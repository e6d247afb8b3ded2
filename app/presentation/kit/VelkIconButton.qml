import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// The round icon button; `tooltip` is also its accessible name. `filled` draws a round backing.
T.AbstractButton {
    id: button

    property string iconText: ""
    property string tooltip: ""
    property bool filled: false
    property bool actionable: true
    property color tint: "transparent"
    property real size: 44
    property real iconSize: 20

    enabled: button.actionable
    focusPolicy: Qt.StrongFocus
    implicitWidth: button.size
    implicitHeight: button.size
    scale: button.down && button.actionable ? 0.9 : 1
    Behavior on scale {
        enabled: !VelkTheme.motion.animationsDisabled
        SpringAnimation { spring: 9; damping: 0.62; epsilon: 0.002 }
    }
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: if (button.actionable) button.clicked()

    background: Item {
        Rectangle {
            anchors.centerIn: parent
            width: button.size - 6
            height: width
            radius: width / 2
            visible: button.filled
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.hairline
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: VelkTheme.colors.text
            opacity: button.down ? 0.08 : button.hovered ? 0.04 : 0
        }
        VelkFocusRing { shown: button.visualFocus }
    }
    contentItem: VelkIcon {
        glyph: button.iconText
        size: button.iconSize
        color: !button.actionable ? VelkTheme.colors.textTertiary
             : button.tint.a > 0 ? button.tint : VelkTheme.colors.text
    }

    VelkTooltip { text: button.tooltip; shown: button.hovered && button.tooltip !== "" }
}
