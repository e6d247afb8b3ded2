import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The pick control of a picker row: a 48-point target around a dot that fills with a check when
// the item is on, and dims when a picked folder covers it (then it cannot be changed here).
Item {
    id: dot

    property string name: ""
    property bool on: false
    property bool covered: false
    signal toggled()

    function press() {
        if (!dot.covered)
            dot.toggled()
    }

    implicitWidth: 48
    implicitHeight: 48
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: (dot.on ? qsTr("Unshare ") : qsTr("Share ")) + dot.name
    Accessible.checkable: true
    Accessible.checked: dot.on
    Accessible.selected: dot.on
    Accessible.onPressAction: dot.press()
    Accessible.onToggleAction: dot.press()
    Keys.onSpacePressed: dot.press()
    Keys.onReturnPressed: dot.press()
    Keys.onEnterPressed: dot.press()

    MouseArea {
        anchors.fill: parent
        enabled: !dot.covered
        onClicked: dot.press()
    }
    Rectangle {
        id: circle
        anchors.centerIn: parent
        width: 26
        height: 26
        radius: 13
        opacity: dot.covered ? 0.45 : 1
        color: dot.on ? VelkTheme.colors.accent : "transparent"
        gradient: dot.on ? fill : null
        border.width: dot.on ? 0 : 1.6
        border.color: VelkTheme.colors.line
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
        Gradient {
            id: fill
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: VelkTheme.colors.accent }
            GradientStop { position: 1; color: VelkTheme.colors.accent2 }
        }
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.check
            size: 16
            color: "white"
            opacity: dot.on ? 1 : 0
            scale: dot.on ? 1 : 0.4
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
            Behavior on scale {
                NumberAnimation {
                    duration: VelkTheme.motion.scaled(180)
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
            }
        }
    }
    VelkFocusRing { shown: dot.activeFocus }
}
