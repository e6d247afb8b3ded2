import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// A toolbar button: a glyph in a 34 × 30 box, dimmed while it has nothing to do; the tooltip is
// also its accessible name. Tab reaches it while it can act; Space or Return presses it. The
// tooltip shows even while it is dimmed, so the outer box keeps the hover.
Item {
    id: button

    property string iconText: ""
    property string tooltip: ""
    property bool actionable: true
    property real iconSize: 19
    readonly property alias face: face
    signal clicked()

    width: 34
    height: 30

    T.AbstractButton {
        id: face
        anchors.fill: parent
        enabled: button.actionable
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: button.tooltip
        Accessible.onPressAction: if (button.actionable) button.clicked()
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
        onClicked: button.clicked()

        background: Rectangle {
            radius: 10
            color: face.hovered ? VelkTheme.colors.surfaceRaised : "transparent"
            VelkFocusRing { shown: face.visualFocus; radius_: 10 }
        }
        contentItem: VelkIcon {
            glyph: button.iconText
            size: button.iconSize
            color: button.actionable ? VelkTheme.colors.textSecondary : VelkTheme.colors.textTertiary
            opacity: button.actionable ? 1 : 0.45
        }
    }
    HoverHandler { id: hover }
    VelkTooltip { text: button.tooltip; shown: hover.hovered && button.tooltip !== "" }
}
