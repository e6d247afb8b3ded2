import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// A round button of the cinema chrome on a dark glass disc; `label` is its tooltip and what
// assistive tools read. Its content is given as children (an icon or a drawn symbol).
T.AbstractButton {
    id: button

    property string label: ""
    property real size: 44
    property real pressedScale: 0.92
    default property alias glyph: holder.data

    focusPolicy: Qt.StrongFocus
    implicitWidth: button.size
    implicitHeight: button.size
    scale: button.down ? button.pressedScale : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.Button
    Accessible.name: button.label
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()

    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(0, 0, 0, button.hovered ? 0.55 : 0.4)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.16)
        VelkFocusRing { shown: button.visualFocus }
    }
    Item {
        id: holder
        anchors.fill: parent
    }

    VelkTooltip { text: button.label; shown: button.hovered && button.label !== "" }
}
