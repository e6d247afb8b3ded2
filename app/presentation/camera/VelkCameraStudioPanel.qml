import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the panel's studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// The camera studio on the live pages' glass: its tabs (chips on top when narrow, a side column
// when 560 or wider), the current tab's choices, "clear all" while the look has an effect, and
// close. Each choice is the device's look at once and shows in the picture.
VelkCameraGlass {
    id: panel

    property string device: ""
    property string name: ""
    readonly property alias studio: studio
    readonly property bool wide: panel.width >= 560
    // Filling a window of its own: that window has its own close, and its buttons sit over the
    // top edge, so the panel leaves room there.
    property bool ownWindow: false
    readonly property real topRoom: panel.ownWindow ? 26 : 0
    signal closeWanted()
    // In its own window: a press on a header moves the window.
    signal dragWanted()

    objectName: "cameraStudio"
    // Each tab's icon, beside its label.
    readonly property var tabGlyphs: ({
        filters: VelkIcons.filterVintage, background: VelkIcons.wallpaper, stickers: VelkIcons.addReaction,
        adjust: VelkIcons.tune, frame: VelkIcons.badge, camera: VelkIcons.photoCamera
    })
    radius: panel.ownWindow ? 0 : 26
    solid: panel.ownWindow

    VelkCameraStudio {
        id: studio
        device: panel.device
    }
    Component.onCompleted: studio.setOpen(true)
    Component.onDestruction: studio.setOpen(false)

    // Narrow: the tab chips (scrolling across), clear all and close in one row over the choices.
    Flickable {
        id: chipStrip
        objectName: "studioChips"
        visible: !panel.wide
        x: 8
        y: 8 + panel.topRoom
        width: panel.width - 16 - (studio.hasEffects ? 40 : 0) - 40
        height: 36
        contentWidth: chips.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: chips
            spacing: 4
            Repeater {
                model: studio.tabs
                StudioTabButton {
                    required property var modelData
                    objectName: "studioTab_" + modelData.tab
                    markName: "studioMark_" + modelData.tab
                    glyph: panel.tabGlyphs[modelData.tab] ?? ""
                    label: modelData.label
                    tooltip: modelData.description
                    selected: studio.tab === modelData.tab
                    changed: modelData.changed
                    onClicked: panel.pickTab(modelData.tab)
                }
            }
        }
    }
    VelkCameraButton {
        visible: !panel.wide && studio.hasEffects
        objectName: "studioClearAll"
        anchors.right: parent.right
        anchors.rightMargin: 8 + 40
        y: 8 + panel.topRoom
        size: 36
        iconText: VelkIcons.block
        tooltip: "Remove every effect"
        onClicked: studio.clearAll()
    }
    VelkCameraButton {
        visible: !panel.wide && !panel.ownWindow
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 8 + panel.topRoom
        size: 36
        iconText: VelkIcons.close
        tooltip: "Close"
        onClicked: panel.closeWanted()
    }

    Rectangle {
        visible: panel.wide && panel.ownWindow
        width: 196
        height: parent.height
        color: Qt.rgba(1, 1, 1, 0.03)
    }

    // In its own window the headers move the window; the buttons over them still take clicks.
    MouseArea {
        visible: panel.wide && panel.ownWindow
        width: 196
        height: 20 + panel.topRoom + 34 + 16
        onPressed: panel.dragWanted()
    }
    MouseArea {
        visible: panel.wide && panel.ownWindow
        x: 196
        width: panel.width - 196
        height: 96 + panel.topRoom
        onPressed: panel.dragWanted()
    }

    // Wide: a side column with the studio's tile, name and device, then its tabs.
    Column {
        id: side
        visible: panel.wide
        x: 18
        y: 20 + panel.topRoom
        width: 196 - 18 - 12
        spacing: 4
        Row {
            spacing: 10
            bottomPadding: 12
            Canvas {
                id: tile
                objectName: "studioTile"
                width: 34
                height: 34
                readonly property color from: VelkTheme.colors.accent
                readonly property color to: Qt.tint(VelkTheme.colors.accent, Qt.alpha("#00D4FF", 0.6))
                onFromChanged: tile.requestPaint()
                onPaint: {
                    const ctx = tile.getContext("2d")
                    ctx.reset()
                    const wash = ctx.createLinearGradient(0, 0, tile.width, tile.height)
                    wash.addColorStop(0, tile.from)
                    wash.addColorStop(1, tile.to)
                    ctx.fillStyle = wash
                    ctx.beginPath()
                    ctx.roundedRect(0, 0, tile.width, tile.height, 11, 11)
                    ctx.fill()
                }
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: VelkIcons.autoAwesome
                    size: 19
                    color: "white"
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: side.width - 34 - 10
                VelkText { text: "Studio"; role: "titleSmall"; color: "white" }
                VelkText {
                    width: parent.width
                    text: panel.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    size: 11.5
                    color: Qt.rgba(1, 1, 1, 0.55)
                }
            }
        }
        Repeater {
            model: studio.tabs
            StudioTabButton {
                required property var modelData
                objectName: "studioSideTab_" + modelData.tab
                markName: "studioSideMark_" + modelData.tab
                inColumn: true
                width: side.width
                glyph: panel.tabGlyphs[modelData.tab] ?? ""
                label: modelData.label
                tooltip: modelData.description
                selected: studio.tab === modelData.tab
                changed: modelData.changed
                onClicked: panel.pickTab(modelData.tab)
            }
        }
    }
    // Wide: "Clear all" at the foot of the side column, while there is something to clear.
    VelkCameraButton {
        objectName: "studioClearAllWide"
        visible: panel.wide && opacity > 0
        enabled: studio.hasEffects
        x: 12
        y: panel.height - 14 - 38
        width: 196 - 24
        size: 38
        shortText: "Clear all"
        tooltip: "Remove every effect"
        opacity: studio.hasEffects ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(panel.switchMs) } }
        onClicked: studio.clearAll()
    }
    Rectangle {
        visible: panel.wide
        x: 196
        width: 1
        height: parent.height
        color: Qt.rgba(1, 1, 1, 0.08)
    }
    Column {
        id: heading
        visible: panel.wide
        x: 196 + 24
        y: 18 + panel.topRoom
        width: panel.width - 196 - 24 - 60
        spacing: 2
        VelkText {
            objectName: "studioTitle"
            text: studio.tabLabel
            size: 22
            weight: Font.DemiBold
            color: "white"
        }
        VelkText {
            width: parent.width
            text: studio.tabDescription
            wrapMode: Text.Wrap
            size: 12
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }
    VelkCameraButton {
        visible: panel.wide && !panel.ownWindow
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 18 + panel.topRoom
        size: 36
        iconText: VelkIcons.close
        tooltip: "Close (Esc)"
        onClicked: panel.closeWanted()
    }

    // The current tab's choices; each tab is made anew when picked, so an edit waiting in one
    // does not outlive it. A picture of the old tab fades out as the new one fades in, rising
    // from 3 % of its height.
    readonly property int switchMs: 180
    readonly property string tab: studio.tab
    function pickTab(tab) {
        if (tab === studio.tab)
            return
        // The old tab is pictured before it goes; where it cannot be, the tabs only switch.
        const old = pane.item as Item
        const grabbed = old && old.width > 0 && old.height > 0 && old.grabToImage(result => {
            leaving.source = result.url
            studio.tab = tab
        })
        if (!grabbed) {
            leaving.source = ""
            studio.tab = tab
        }
    }
    onTabChanged: switching.restart()

    ParallelAnimation {
        id: switching
        NumberAnimation { target: pane; property: "opacity"; from: 0; to: 1; duration: VelkTheme.motion.scaled(panel.switchMs) }
        NumberAnimation {
            target: pane; property: "y"; from: 0.03 * pane.height; to: 0
            duration: VelkTheme.motion.scaled(panel.switchMs); easing.type: Easing.OutCubic
        }
        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: VelkTheme.motion.scaled(panel.switchMs) }
        NumberAnimation { target: heading; property: "opacity"; from: 0; to: 1; duration: VelkTheme.motion.scaled(panel.switchMs) }
        onFinished: leaving.source = ""
    }

    Flickable {
        id: content
        x: panel.wide ? 196 + 24 : 14
        y: (panel.wide ? 96 : 56) + panel.topRoom
        width: panel.width - content.x - (panel.wide ? 24 : 14)
        height: panel.height - content.y - 14
        clip: true
        contentHeight: pane.implicitHeight + 10
        Image {
            id: leaving
            visible: leaving.source != ""
            opacity: 0
        }
        Loader {
            id: pane
            width: content.width
            sourceComponent: ({ filters: filtersTab, background: backgroundTab, stickers: stickersTab,
                                adjust: adjustTab, frame: frameTab, camera: cameraTab })[studio.tab]
        }
    }
    Component {
        id: filtersTab
        StudioFiltersTab { studio: panel.studio; roomy: panel.wide; width: content.width }
    }
    Component {
        id: backgroundTab
        StudioBackgroundTab { studio: panel.studio; roomy: panel.wide; width: content.width }
    }
    Component {
        id: stickersTab
        StudioStickersTab { studio: panel.studio; roomy: panel.wide; width: content.width }
    }
    Component {
        id: adjustTab
        StudioAdjustTab { studio: panel.studio; roomy: panel.wide; width: content.width }
    }
    Component {
        id: frameTab
        StudioFrameTab { studio: panel.studio; roomy: panel.wide; width: content.width }
    }
    Component {
        id: cameraTab
        StudioCameraTab { device: panel.device; roomy: panel.wide; width: content.width }
    }
}
