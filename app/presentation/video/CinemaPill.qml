import QtQuick
import QtQuick.Templates as T
import Parvolan.Kit

// One control of the cinema player's settings strip: an icon, a label or both, highlighted
// while `active`; `toggled` is what assistive tools hear as its checked state.
T.AbstractButton {
    id: pill

    property string glyph: ""
    property string label: ""
    property string semantics: ""
    property bool active: false
    property bool toggled: false
    property bool hasToggle: false

    focusPolicy: Qt.StrongFocus
    checkable: false
    implicitHeight: 36
    implicitWidth: row.implicitWidth + (pill.label !== "" ? 28 : 18)
    scale: pill.down ? 0.94 : 1
    Accessible.role: pill.hasToggle ? Accessible.CheckBox : Accessible.Button
    Accessible.name: pill.semantics
    Accessible.checkable: pill.hasToggle
    Accessible.checked: pill.toggled
    Accessible.onPressAction: pill.clicked()
    Keys.onReturnPressed: pill.clicked()

    background: Rectangle {
        radius: height / 2
        color: pill.active ? "white" : Qt.rgba(1, 1, 1, pill.hovered ? 0.2 : 0.14)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.18)
        VelkFocusRing { shown: pill.visualFocus }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        VelkIcon {
            visible: pill.glyph !== ""
            glyph: pill.glyph
            size: 18
            color: pill.active ? "black" : "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        VelkText {
            visible: pill.label !== ""
            text: pill.label
            role: "label"
            color: pill.active ? "black" : "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
