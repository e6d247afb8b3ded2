import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The floating page switcher at the bottom of a narrow window, where the sidebar has no room:
// frosted glass over the pages (`behind`), one slot per page under a liquid pill, the slots
// near the pointer swelling a little, and the running transfers as a badge on the last. A tap
// on the selected slot does nothing; a secondary click opens the slot's menu (the places for
// "My files", "Open" for the others). Slots take the keyboard focus and press with Space or
// Enter.
Item {
    id: dock

    property VelkTabs tabs: null
    property int running: 0
    property Item behind: null
    // The pointer's x inside the row of slots, or NaN while it is elsewhere.
    property real hoverX: NaN

    readonly property bool compact: dock.Window.width < 600
    readonly property var items: [
        { label: qsTr("My files"), glyph: VelkIcons.folder },
        { label: qsTr("Recents"), glyph: VelkIcons.schedule },
        { label: qsTr("Favorites"), glyph: VelkIcons.star },
        { label: qsTr("Connect"), glyph: VelkIcons.devices },
        { label: qsTr("Transfers"), glyph: VelkIcons.swapVert },
    ]
    readonly property int current: dock.tabs ? Math.max(0, Math.min(dock.items.length - 1, dock.tabs.page)) : 0
    readonly property real slot: (dock.width - 8) / dock.items.length
    readonly property bool magnifies: !dock.compact && !VelkTheme.motion.animationsDisabled && !isNaN(dock.hoverX)

    width: Math.min(dock.compact ? 326 : 362, dock.Window.width - 28)
    height: dock.compact ? 58 : 62

    // How much slot `index` swells for the pointer: 1 right under it, fading over about a slot
    // and a half on either side.
    function swell(index) {
        if (!dock.magnifies)
            return 0
        return Math.exp(-Math.pow((dock.hoverX - (index + 0.5) * dock.slot) / 65, 4))
    }
    function go(index) {
        if (dock.tabs && index !== dock.current)
            dock.tabs.go(index)
    }
    // The overlay host, untyped: its functions belong to the kit's host, not to Item.
    readonly property var overlays: VelkOverlays.host
    function openMenu(index, at) {
        if (!dock.overlays || !dock.tabs)
            return
        const item = dock.items[index]
        let entries
        if (index === 0) {
            const keys = { Desktop: "Ctrl+Shift+D", Documents: "Ctrl+Shift+O", Downloads: "Ctrl+Alt+L" }
            // The standard folders only: the last place of the list is the received folder.
            entries = dock.tabs.places.slice(0, -1).map(place => ({
                value: { folder: place.path }, label: place.name, icon: VelkIcons.folder, shortcut: keys[place.name] || "",
            }))
            entries.push({ value: { folder: dock.tabs.home }, label: qsTr("Home"), icon: VelkIcons.home,
                           shortcut: "Ctrl+Shift+H", dividerAbove: true })
        } else {
            entries = [{ value: { page: index }, label: qsTr("Open"), icon: item.glyph, shortcut: "Ctrl+" + (index + 1) }]
        }
        dock.overlays.openMenu(entries, { at: at, title: item.label }).then(choice => {
            if (!choice || !dock.tabs)
                return
            if (choice.folder !== undefined)
                dock.tabs.openOnPath(choice.folder)
            else
                dock.tabs.go(choice.page)
        })
    }

    VelkGlass {
        id: glass
        objectName: "dockGlass"
        anchors.fill: parent
        radius: 24
        behind: dock.behind
        tick: [dock.width, dock.Window.width, dock.Window.height, dock.behind ? dock.behind.height : 0]
        shadowOffset: 8
        shadowBlur: 32
        shadowSpread: 0
        shadowAlpha: VelkTheme.colors.isDark ? 0.45 : 0.10
        darkTint: Qt.rgba(0x16 / 255, 0x16 / 255, 0x1B / 255, 0.88)
        lightTint: Qt.rgba(1, 1, 1, 0.84)
        edgeWidth: 1.2
    }

    Item {
        id: switcher
        anchors.fill: parent
        anchors.margins: 4

        HoverHandler {
            id: hover
            onPointChanged: dock.hoverX = hover.hovered ? hover.point.position.x : NaN
            onHoveredChanged: if (!hover.hovered) dock.hoverX = NaN
        }

        VelkLiquidPill {
            objectName: "dockPill"
            anchors.fill: parent
            index: dock.current
            count: dock.items.length
        }

        Row {
            Repeater {
                model: dock.items
                delegate: Item {
                    id: slotItem
                    required property var modelData
                    required property int index
                    readonly property bool selected: slotItem.index === dock.current
                    // Taps never focus a slot, so a focused slot was reached by the keyboard.
                    readonly property bool keyed: slotItem.activeFocus
                    property real swell: dock.swell(slotItem.index)
                    objectName: "dockItem" + slotItem.index
                    width: dock.slot
                    height: switcher.height
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: slotItem.modelData.label
                    Accessible.selected: slotItem.selected
                    Accessible.focusable: true
                    Accessible.onPressAction: dock.go(slotItem.index)
                    Keys.onSpacePressed: dock.go(slotItem.index)
                    Keys.onReturnPressed: dock.go(slotItem.index)
                    Keys.onEnterPressed: dock.go(slotItem.index)
                    Behavior on swell {
                        enabled: !VelkTheme.motion.animationsDisabled
                        NumberAnimation { duration: 110; easing.type: Easing.OutCubic }
                    }
                    VelkPress {
                        anchors.fill: parent
                        pressedScale: 0.92
                        pressed: tap.pressed
                        Item {
                            objectName: "dockFace" + slotItem.index
                            width: slotItem.width
                            height: slotItem.height
                            y: -2 * slotItem.swell
                            scale: 1 + 0.07 * slotItem.swell
                            VelkIcon {
                                id: glyph
                                anchors.centerIn: parent
                                glyph: slotItem.modelData.glyph
                                filled: slotItem.selected
                                size: dock.compact ? 22 : 23
                                color: slotItem.selected ? VelkTheme.colors.text : VelkTheme.colors.textTertiary
                                Behavior on color {
                                    enabled: !VelkTheme.motion.animationsDisabled
                                    ColorAnimation { duration: 180 }
                                }
                            }
                            VelkPopIn {
                                objectName: "dockBadge"
                                visible: slotItem.index === 4 && dock.running > 0
                                startScale: 0.86
                                x: glyph.x + glyph.width + 9 - width / 2
                                y: glyph.y - 7
                                width: Math.max(16, badge.implicitWidth + 8)
                                height: 16
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 8
                                    border.width: 1.5
                                    border.color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceRaised : VelkTheme.colors.surface
                                    gradient: Gradient {
                                        orientation: Gradient.Horizontal
                                        GradientStop { position: 0; color: VelkTheme.colors.accent }
                                        GradientStop { position: 1; color: VelkTheme.colors.accent2 }
                                    }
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
                            }
                        }
                    }
                    Rectangle {
                        objectName: "dockFocus"
                        anchors.fill: parent
                        radius: 20
                        color: "transparent"
                        border.width: 1.5
                        border.color: slotItem.keyed ? VelkTheme.colors.accent : "transparent"
                    }
                    TapHandler {
                        id: tap
                        acceptedButtons: Qt.LeftButton
                        onTapped: dock.go(slotItem.index)
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (point) => dock.openMenu(slotItem.index, dock.overlays
                            ? slotItem.mapToItem(dock.overlays, point.position.x, point.position.y) : Qt.point(0, 0))
                    }
                    HoverHandler { id: slotHover }
                    // Above the slot: below it is the window's edge.
                    VelkTooltip {
                        anchors.top: undefined
                        anchors.bottom: parent.top
                        anchors.bottomMargin: 10
                        text: slotItem.modelData.label
                        shown: slotHover.hovered
                    }
                }
            }
        }
    }
}
