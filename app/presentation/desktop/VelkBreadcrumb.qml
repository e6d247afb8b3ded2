import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The open folder as crumbs from "Computer" down; a click on a crumb goes back to that folder,
// a right click (or the menu key on a focused crumb) offers Open, Show in Files and Copy Path.
// It starts scrolled to its end, so the last crumb always shows.
Flickable {
    id: crumbs

    property VelkTabs tabs: null
    readonly property var steps: crumbs.tabs && crumbs.tabs.folder !== "" ? crumbs.tabs.crumbs(crumbs.tabs.folder) : []

    // The overlay host is handed over as a plain Item; the linter does not know its menu function.
    function openMenuOn(overlays, entries, options) {
        return overlays.openMenu(entries, options)
    }

    // `at` is a point in `from`; `byKey` gives the keyboard back to the crumb when the menu
    // closes without leaving this folder.
    function openMenu(target, from, at, byKey) {
        const host = VelkOverlays.host
        if (!host || !crumbs.tabs)
            return
        const folder = crumbs.tabs.folder
        const options = { at: from.mapToItem(host, at.x, at.y), title: menuActions.title(target) }
        crumbs.openMenuOn(host, menuActions.entries(target, folder), options).then(value => {
            if (byKey && from)
                from.forceActiveFocus(Qt.TabFocusReason)
            if (value)
                menuActions.choose(value, target)
        })
    }

    height: 30
    contentWidth: line.width
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    onContentWidthChanged: crumbs.contentX = Math.max(0, crumbs.contentWidth - crumbs.width)

    VelkCrumbMenu { id: menuActions; tabs: crumbs.tabs }

    Row {
        id: line
        height: parent.height
        Repeater {
            model: crumbs.steps
            delegate: Row {
                id: step
                required property var modelData
                required property int index
                readonly property bool last: step.index === crumbs.steps.length - 1
                height: line.height
                VelkIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: step.index > 0
                    glyph: VelkIcons.chevronRight
                    size: 15
                    color: VelkTheme.colors.textTertiary
                    Accessible.ignored: true
                }
                Rectangle {
                    id: crumb
                    objectName: "crumb" + step.index
                    anchors.verticalCenter: parent.verticalCenter
                    width: label.implicitWidth + 12
                    height: label.implicitHeight + 10
                    radius: 10
                    color: area.containsMouse && !step.last ? VelkTheme.colors.surfaceRaised : "transparent"
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: step.modelData.label
                    Accessible.onPressAction: crumb.open()
                    Keys.onSpacePressed: crumb.open()
                    Keys.onReturnPressed: crumb.open()
                    Keys.onEnterPressed: crumb.open()
                    Keys.onMenuPressed: crumb.menuByKey()
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                            crumb.menuByKey()
                            event.accepted = true
                        }
                    }
                    // The whole crumb shows while it has the keyboard.
                    onActiveFocusChanged: {
                        if (!crumb.activeFocus)
                            return
                        const left = step.x + crumb.x
                        if (left < crumbs.contentX)
                            crumbs.contentX = left
                        else if (left + crumb.width > crumbs.contentX + crumbs.width)
                            crumbs.contentX = Math.min(left + crumb.width - crumbs.width,
                                                       Math.max(0, crumbs.contentWidth - crumbs.width))
                    }

                    function open() {
                        if (!step.last)
                            crumbs.tabs.openOnPath(step.modelData.path)
                    }
                    function menuByKey() {
                        crumbs.openMenu(step.modelData.path, crumb, Qt.point(0, crumb.height), true)
                    }

                    VelkText {
                        id: label
                        anchors.centerIn: parent
                        text: step.modelData.label
                        textFormat: Text.PlainText
                        role: "label"
                        size: step.last ? 14 : 13
                        weight: step.last ? Font.DemiBold : Font.Medium
                        color: step.last ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                        Accessible.ignored: true
                    }
                    VelkFocusRing { shown: crumb.activeFocus; radius_: 7; anchors.margins: 0 }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => {
                            if (mouse.button === Qt.RightButton)
                                crumbs.openMenu(step.modelData.path, crumb, Qt.point(mouse.x, mouse.y), false)
                            else
                                crumb.open()
                        }
                    }
                }
            }
        }
    }
}
