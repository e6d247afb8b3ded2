import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// A round button of the players: an icon of the font or a drawn transport mark, the label as
// tooltip and accessible name, dimmed without an action, tinted when `active`.
T.AbstractButton {
    id: button

    property string label: ""
    property string iconText: ""
    property string shape: ""
    property real size: 44
    property real iconSize: 22
    property bool active: false
    property bool filled: false

    implicitWidth: button.size
    implicitHeight: button.size
    focusPolicy: Qt.StrongFocus
    opacity: button.enabled ? 1 : 0.38
    scale: button.down ? 0.92 : 1
    Accessible.role: Accessible.Button
    Accessible.name: button.label
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()

    background: Rectangle {
        radius: width / 2
        color: button.filled ? VelkTheme.colors.text
             : button.active ? Qt.alpha(VelkTheme.colors.accent, 0.18)
             : Qt.alpha(VelkTheme.colors.text, button.down ? 0.1 : button.hovered ? 0.05 : 0)
        VelkFocusRing { shown: button.visualFocus }
    }
    contentItem: Item {
        VelkIcon {
            anchors.centerIn: parent
            visible: button.shape === ""
            glyph: button.iconText
            size: button.iconSize
            color: button.filled ? VelkTheme.colors.background
                 : button.active ? VelkTheme.colors.accentText : VelkTheme.colors.text
        }
        VelkMusicGlyph {
            anchors.centerIn: parent
            visible: button.shape !== ""
            shape: button.shape
            size: button.iconSize
            color: button.filled ? VelkTheme.colors.background : VelkTheme.colors.text
        }
    }
    VelkTooltip { text: button.label; shown: button.hovered && button.label !== "" }
}
