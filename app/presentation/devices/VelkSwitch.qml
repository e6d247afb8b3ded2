import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// An on-off switch: the track fills with the accent while on. Space or Enter flips it.
T.Switch {
    id: control

    implicitWidth: 46
    implicitHeight: 28
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: control.checked
    Keys.onReturnPressed: if (control.enabled) control.toggle(), control.toggled()

    indicator: Rectangle {
        anchors.fill: parent
        radius: height / 2
        opacity: control.enabled ? 1 : 0.45
        color: control.checked ? VelkTheme.colors.accent : Qt.alpha(VelkTheme.colors.textSecondary, 0.25)
        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
        Rectangle {
            width: parent.height - 6
            height: width
            radius: width / 2
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: "white"
            Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.OutCubic } }
        }
        VelkFocusRing { shown: control.visualFocus || control.activeFocus; radius_: parent.radius }
    }
}
