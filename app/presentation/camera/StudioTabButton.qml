import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// One tab of the studio: its icon and label, light while it is the open tab, with a dot while
// the tab has changes. A chip in the narrow row across the top; in the wide side column a
// taller row (`inColumn`) that lights up under the pointer.
T.AbstractButton {
    id: tab

    property string glyph: ""
    property string label: ""
    property string tooltip: ""
    property bool selected: false
    property bool changed: false
    property bool inColumn: false
    property string markName: ""

    readonly property color ink: tab.selected ? "black" : Qt.rgba(1, 1, 1, tab.inColumn ? 1 : 0.86)

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    implicitHeight: tab.inColumn ? 42 : 36
    implicitWidth: tab.implicitContentWidth + 24
    leftPadding: 12
    rightPadding: 12
    scale: tab.down ? (tab.inColumn ? 0.97 : 0.95) : 1
    Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
    Accessible.role: Accessible.PageTab
    Accessible.name: tab.label
    Accessible.description: tab.tooltip
    Accessible.checked: tab.selected
    Accessible.onPressAction: tab.clicked()

    background: Rectangle {
        radius: tab.inColumn ? 14 : 18
        color: tab.selected ? Qt.rgba(1, 1, 1, 0.94)
             : tab.inColumn ? (tab.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent")
             : Qt.rgba(1, 1, 1, 0.06)
        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
    }
    contentItem: Row {
        spacing: 8
        VelkIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: tab.glyph
            size: tab.inColumn ? 19 : 17
            color: tab.ink
        }
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.label
            textFormat: Text.PlainText
            size: tab.inColumn ? 14 : 13
            weight: Font.DemiBold
            color: tab.ink
        }
        StudioChangeMark {
            objectName: tab.markName
            visible: tab.changed
            anchors.verticalCenter: parent.verticalCenter
            side: tab.inColumn ? 7 : 6
            glow: tab.inColumn
            dark: tab.selected
        }
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    VelkTooltip { text: tab.tooltip; shown: tab.hovered && tab.tooltip !== "" }
}
