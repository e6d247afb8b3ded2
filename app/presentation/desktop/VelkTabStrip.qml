import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The tabs as chips, shown with two tabs or more: a click (or Space or Return on a chip that
// has the keyboard) selects, the middle button or the chip's × closes, and a chip dragged
// sideways moves its tab to where it is let go.
Rectangle {
    id: strip

    property VelkTabs tabs: null
    readonly property real chipWidth: strip.tabs && strip.tabs.count > 0
        ? Math.max(96, Math.min(260, chips.width / strip.tabs.count)) : 96

    color: VelkTheme.colors.surface
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: VelkTheme.colors.hairline
    }

    Item {
        id: chips
        x: 6
        y: 4
        width: strip.width - 12 - newTab.width
        height: strip.height - 8
        clip: true

        Repeater {
            model: strip.tabs ? strip.tabs.count : 0
            delegate: Rectangle {
                id: chip
                required property int index
                readonly property bool selected: strip.tabs.current === chip.index
                readonly property string title: strip.tabs.revision >= 0 ? strip.tabs.titleOf(chip.index) : ""
                property real dragShift: 0

                objectName: "tabChip" + chip.index
                x: chip.index * strip.chipWidth + chip.dragShift + 2
                z: area.drag.active ? 1 : 0
                width: strip.chipWidth - 4
                height: chips.height
                radius: 8
                border.width: 1
                border.color: chip.selected ? VelkTheme.colors.hairline : "transparent"
                color: chip.selected ? VelkTheme.colors.background
                     : area.containsMouse ? VelkTheme.colors.surfaceRaised : VelkTheme.colors.surface
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: chip.title
                Accessible.selected: chip.selected
                Accessible.onPressAction: strip.tabs.switchTab(chip.index)
                Keys.onSpacePressed: strip.tabs.switchTab(chip.index)
                Keys.onReturnPressed: strip.tabs.switchTab(chip.index)
                Keys.onEnterPressed: strip.tabs.switchTab(chip.index)

                // Inside the chip: the row clips what lies outside it.
                VelkFocusRing { shown: chip.activeFocus; radius_: 5; anchors.margins: 0 }

                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.MiddleButton
                    property real pressX: 0
                    property bool dragging: false
                    onPressed: mouse => {
                        area.pressX = mouse.x
                        area.dragging = false
                    }
                    onPositionChanged: mouse => {
                        if (!(area.pressedButtons & Qt.LeftButton))
                            return
                        const moved = mouse.x - area.pressX
                        if (Math.abs(moved) > 4)
                            area.dragging = true
                        if (area.dragging)
                            chip.dragShift += moved
                    }
                    onReleased: mouse => {
                        if (mouse.button === Qt.MiddleButton) {
                            strip.tabs.closeTab(chip.index)
                            return
                        }
                        if (area.dragging) {
                            const to = Math.round((chip.index * strip.chipWidth + chip.dragShift) / strip.chipWidth)
                            const from = chip.index
                            chip.dragShift = 0
                            area.dragging = false
                            strip.tabs.moveTab(from, Math.max(0, Math.min(strip.tabs.count - 1, to)))
                            return
                        }
                        strip.tabs.switchTab(chip.index)
                    }
                }

                VelkText {
                    x: 10
                    width: parent.width - 10 - 26
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: chip.title
                    textFormat: Text.PlainText
                    role: "label"
                    size: 12.5
                    color: chip.selected ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                }
                VelkIconButton {
                    objectName: "closeTab" + chip.index
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    size: 22
                    iconSize: 14
                    iconText: VelkIcons.close
                    tooltip: qsTr("Close Tab")
                    // Each chip's button says which tab it closes: a screen reader lists them side by side.
                    Accessible.name: qsTr("Close %1").arg(chip.title)
                    visible: chip.selected || area.containsMouse || hovered
                    onClicked: strip.tabs.closeTab(chip.index)
                }
            }
        }
    }

    VelkToolButton {
        id: newTab
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        iconText: VelkIcons.add
        tooltip: qsTr("New Tab  Ctrl+T")
        actionable: strip.tabs !== null && strip.tabs.canNewTab
        onClicked: strip.tabs.newTab()
    }
}
