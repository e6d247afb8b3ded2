import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// The pill button. `tone` is "primary", "secondary", "ghost", "danger" or "signal"; `loading`
// shows a spinner in place of the label and disables the button, as does `actionable: false`
// (the button has no action). Sizes: regular 54 high, `small` 44, `compact` 36 (compact wins).
T.AbstractButton {
    id: button

    property string tone: "primary"
    property bool loading: false
    property bool actionable: true
    property bool small: false
    property bool compact: false
    property string iconText: ""

    readonly property bool live: button.actionable && !button.loading
    readonly property var palette_: {
        const c = VelkTheme.colors
        switch (button.tone) {
        case "secondary": return { fill: c.surfaceRaised, fg: c.text, border: c.hairline }
        case "ghost": return { fill: "transparent", fg: c.text, border: c.line }
        case "danger": return { fill: Qt.alpha(c.danger, 0.14), fg: c.danger, border: Qt.alpha(c.danger, 0.4) }
        default: return { fill: c.inverse, fg: c.onInverse, border: "transparent" }
        }
    }
    readonly property real labelSize: button.compact ? 13 : button.small ? 14 : 15

    enabled: button.live
    focusPolicy: Qt.StrongFocus
    implicitHeight: button.compact ? 36 : button.small ? 44 : 54
    implicitWidth: Math.max(implicitHeight, content.implicitWidth + 2 * horizontalPadding)
    horizontalPadding: button.compact ? 14 : button.small ? 16 : 22
    opacity: button.live ? 1 : 0.45
    Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
    scale: button.down && button.live ? 0.965 : 1
    Behavior on scale {
        enabled: !VelkTheme.motion.animationsDisabled
        SpringAnimation { spring: 9; damping: 0.62; epsilon: 0.002 }
    }

    Accessible.role: Accessible.Button
    Accessible.name: button.text
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: if (button.live) button.clicked()
    Keys.onEnterPressed: if (button.live) button.clicked()

    background: Rectangle {
        radius: height / 2
        color: button.palette_.fill
        border.width: button.tone === "primary" || button.tone === "signal" ? 0 : 1
        border.color: button.palette_.border
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.palette_.fg
            opacity: button.down ? 0.08 : button.hovered ? 0.04 : 0
        }
        VelkFocusRing { shown: button.visualFocus }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: button.leftPadding
        anchors.rightMargin: button.rightPadding
        // From the texts' own widths: the label's width follows the button's, so the row's
        // would collapse a button that has no width of its own to its height.
        implicitWidth: (button.iconText !== "" ? leadingIcon.implicitWidth + row.spacing : 0) + label.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            opacity: button.loading ? 0 : 1
            scale: button.loading ? 0.92 : 1
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
            Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
            VelkIcon {
                id: leadingIcon
                visible: button.iconText !== ""
                glyph: button.iconText
                size: button.compact ? 16 : button.small ? 18 : 20
                color: button.palette_.fg
                anchors.verticalCenter: parent.verticalCenter
            }
            VelkText {
                id: label
                text: button.text
                role: "label"
                size: button.labelSize
                weight: 600
                color: button.palette_.fg
                width: Math.min(implicitWidth, Math.max(0, button.availableWidth))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        VelkSpinner {
            anchors.centerIn: parent
            size: 20
            stroke: 2.2
            color: button.palette_.fg
            running: button.loading
            opacity: button.loading ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
        }
    }
}
