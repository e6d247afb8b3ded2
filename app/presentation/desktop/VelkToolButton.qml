import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A toolbar button: a glyph in a 34 × 30 box, dimmed while it has nothing to do; the tooltip is
// also its accessible name.
Rectangle {
    id: button

    property string iconText: ""
    property string tooltip: ""
    property bool actionable: true
    property real iconSize: 19
    signal clicked()

    width: 34
    height: 30
    radius: 10
    color: area.containsMouse && button.actionable ? VelkTheme.colors.surfaceRaised : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    Accessible.onPressAction: if (button.actionable) button.clicked()

    VelkIcon {
        anchors.centerIn: parent
        glyph: button.iconText
        size: button.iconSize
        color: button.actionable ? VelkTheme.colors.textSecondary : VelkTheme.colors.textTertiary
        opacity: button.actionable ? 1 : 0.45
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (button.actionable) button.clicked()
    }
    VelkTooltip { text: button.tooltip; shown: area.containsMouse && button.tooltip !== "" }
}
