import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The desktop menu: a glass panel that grows out of its anchor, placed so it stays on screen
// (opening upwards near the bottom edge). Up and Down move through the entries, Enter picks,
// Esc or a tap outside closes it with no result. A chosen value reaches the caller only after
// the menu has finished closing, so a follow-up sheet never opens under it.
FocusScope {
    id: menu

    property var entries: []
    property string title: ""
    property string subtitle: ""
    property rect anchorRect
    property point origin
    property real flipLine: 0
    property real a: 0
    property bool reversing: false
    property int currentIndex: -1
    // The widest implicit width among the rows, which each row reports as it is made.
    property real widestRow: 0
    property var chosen: null
    // What had the keyboard when the surface opened; the overlay host gives it back on leaving.
    property Item returnFocus: null
    // Floating overlays hide while a menu is on top (VelkBottomChrome).
    readonly property bool velkOverlay: true

    readonly property real t: menu.reversing ? VelkRules.ease(0.77, 0, 0.175, 1, menu.a)
                                             : VelkRules.ease(0.18, 0.9, 0.2, 1, menu.a)
    readonly property point placed: VelkRules.placeMenu(Qt.size(menu.width, menu.height), Qt.rect(0, 0, 0, 0),
                                                        Qt.size(panel.width, panel.height), menu.origin, menu.flipLine)
    readonly property rect painted: VelkRules.menuMorphRect(
        Qt.rect(menu.anchorRect.x - menu.placed.x, menu.anchorRect.y - menu.placed.y,
                menu.anchorRect.width, menu.anchorRect.height),
        Qt.size(panel.width, panel.height), menu.t)

    signal gone()
    signal settled(var result)

    function close(value) {
        if (menu.reversing)
            return
        menu.reversing = true
        menu.chosen = value === undefined ? null : value
        // A dismissal answers at once; a choice waits for the menu to leave.
        if (menu.chosen === null)
            menu.settled(null)
        shrink.duration = VelkTheme.motion.scaled(200)
        shrink.start()
    }
    function pick(index) {
        const entry = menu.entries[index]
        if (entry && entry.enabled !== false)
            menu.close(entry.value)
    }
    function step(delta) {
        for (let i = 1; i <= menu.entries.length; ++i) {
            const next = (menu.currentIndex + delta * i + menu.entries.length * 2) % menu.entries.length
            if (menu.entries[next].enabled !== false) {
                menu.currentIndex = next
                return
            }
        }
    }

    anchors.fill: parent
    focus: true
    Keys.onEscapePressed: menu.close(null)
    Keys.onUpPressed: menu.step(-1)
    Keys.onDownPressed: menu.step(1)
    Keys.onReturnPressed: menu.pick(menu.currentIndex)
    Keys.onEnterPressed: menu.pick(menu.currentIndex)
    Component.onCompleted: {
        menu.forceActiveFocus()
        grow.duration = VelkTheme.motion.scaled(320)
        grow.start()
    }

    NumberAnimation { id: grow; target: menu; property: "a"; to: 1 }
    NumberAnimation {
        id: shrink
        target: menu
        property: "a"
        to: 0
        onFinished: {
            if (menu.chosen !== null)
                menu.settled(menu.chosen)
            menu.gone()
        }
    }

    MouseArea {
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Dismiss")
        onClicked: menu.close(null)
    }

    Item {
        id: panel
        objectName: "menuPanel"
        x: menu.placed.x
        y: menu.placed.y
        // As wide as the widest row needs (label, gap and shortcut), within 200 and 340: rows
        // are laid out at the panel's width, so their own needs are what count, not the column's.
        width: Math.max(200, Math.min(340, menu.widestRow + 12))
        height: column.implicitHeight + 12
        opacity: Math.min(1, menu.a / 0.14)
        enabled: !menu.reversing && menu.a >= 0.5
        Accessible.role: Accessible.PopupMenu
        Accessible.name: menu.title !== "" ? menu.title : qsTr("Menu")
        transform: [
            Scale {
                xScale: Math.max(0.001, menu.painted.width / Math.max(1, panel.width))
                yScale: Math.max(0.001, menu.painted.height / Math.max(1, panel.height))
            },
            Translate { x: menu.painted.x; y: menu.painted.y }
        ]

        VelkGlass {
            anchors.fill: parent
            radius: VelkRules.menuRadius(menu.t)
            tick: [menu.a, panel.x, panel.y]
        }
        Column {
            id: column
            x: 6
            y: 6
            width: panel.width - 12
            Column {
                visible: menu.title !== ""
                width: parent.width
                padding: 12
                topPadding: 8
                bottomPadding: 8
                spacing: 3
                opacity: menu.riseIn(0.10)
                VelkText { width: parent.width - 24; text: menu.title; textFormat: Text.PlainText; role: "label"; size: 12.5; wrapMode: Text.Wrap; maximumLineCount: 2 }
                VelkText { width: parent.width - 24; visible: menu.subtitle !== ""; text: menu.subtitle; textFormat: Text.PlainText; role: "meta"; size: 11; color: VelkTheme.colors.textTertiary }
            }
            Repeater {
                model: menu.entries
                // qmllint disable unqualified
                delegate: Column {
                    id: item
                    required property var modelData
                    required property int index
                    width: column.width
                    opacity: menu.riseIn(0.16 + 0.035 * Math.min(item.index, 3))
                    Item {
                        visible: !!item.modelData.dividerAbove
                        width: parent.width
                        height: 9
                        Rectangle { x: 10; y: 4; width: parent.width - 20; height: 1; color: VelkTheme.colors.hairline }
                    }
                    VelkMenuRow {
                        id: menuRow
                        objectName: "menuRow"
                        width: parent.width
                        entry: item.modelData
                        onImplicitWidthChanged: menu.widestRow = Math.max(menu.widestRow, menuRow.implicitWidth)
                        Component.onCompleted: menu.widestRow = Math.max(menu.widestRow, menuRow.implicitWidth)
                        current: item.index === menu.currentIndex
                        onClicked: menu.pick(item.index)
                    }
                }
            }
        }
    }

    function riseIn(start) {
        const v = VelkRules.ease(0.23, 1, 0.32, 1, Math.max(0, Math.min(1, (menu.a - start) / (0.9 - start))))
        return v
    }
}
