import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The floating page switcher at the bottom of a narrow window, where the sidebar has no room:
// one slot per page, the selected one under a pill, and the running transfers as a badge on
// the last. A tap on the selected slot does nothing.
Rectangle {
    id: dock

    property VelkTabs tabs: null
    property int running: 0
    readonly property var items: [
        { label: qsTr("My files"), glyph: VelkIcons.folder },
        { label: qsTr("Recents"), glyph: VelkIcons.schedule },
        { label: qsTr("Favorites"), glyph: VelkIcons.star },
        { label: qsTr("Connect"), glyph: VelkIcons.devices },
        { label: qsTr("Transfers"), glyph: VelkIcons.swapVert },
    ]
    readonly property real slot: (dock.width - 8) / dock.items.length

    width: Math.min(362, (parent ? parent.width : 362) - 28)
    height: 62
    radius: 24
    color: Qt.rgba(VelkTheme.colors.surface.r, VelkTheme.colors.surface.g, VelkTheme.colors.surface.b, 0.88)
    border.width: 1.2
    border.color: VelkTheme.colors.hairline

    Rectangle {
        readonly property int index: dock.tabs ? dock.tabs.page : 0
        x: 4 + Math.max(0, Math.min(4, index)) * dock.slot
        y: 4
        width: dock.slot
        height: dock.height - 8
        radius: 20
        color: VelkTheme.colors.surfaceHigh
        Behavior on x { enabled: !VelkTheme.motion.animationsDisabled; NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    }

    Row {
        x: 4
        y: 4
        Repeater {
            model: dock.items
            delegate: Item {
                id: slotItem
                required property var modelData
                required property int index
                readonly property bool selected: dock.tabs !== null && dock.tabs.page === slotItem.index
                objectName: "dockItem" + slotItem.index
                width: dock.slot
                height: dock.height - 8
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: slotItem.modelData.label
                Accessible.selected: slotItem.selected
                Accessible.onPressAction: slotItem.go()
                Keys.onSpacePressed: slotItem.go()
                Keys.onReturnPressed: slotItem.go()
                Keys.onEnterPressed: slotItem.go()

                function go() {
                    if (!slotItem.selected)
                        dock.tabs.go(slotItem.index)
                }

                VelkIcon {
                    anchors.centerIn: parent
                    glyph: slotItem.modelData.glyph
                    filled: slotItem.selected
                    size: 23
                    color: slotItem.selected ? VelkTheme.colors.text : VelkTheme.colors.textTertiary
                }
                Rectangle {
                    visible: slotItem.index === 4 && dock.running > 0
                    x: parent.width / 2 + 6
                    y: 6
                    width: Math.max(16, badge.implicitWidth + 8)
                    height: 16
                    radius: 8
                    color: VelkTheme.colors.accent
                    VelkText {
                        id: badge
                        anchors.centerIn: parent
                        text: dock.running
                        role: "meta"
                        size: 9
                        weight: Font.Bold
                        color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: slotItem.go()
                }
                VelkFocusRing { shown: slotItem.activeFocus; radius_: 17; anchors.margins: 0 }
                VelkTooltip { text: slotItem.modelData.label; shown: hover.hovered }
                HoverHandler { id: hover }
            }
        }
    }
}
