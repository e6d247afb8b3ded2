import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live
import Parvolan.Screen

// The buttons reach the rail from inside their delegates; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Every control of a device's screen window in one narrow rail beside the picture: the window's
// own, the device's keys, the picture's tools and the phone's hardware keys. When the window is
// too short for them all, the buttons shrink, then the least needed move into "More".
Item {
    id: rail

    // The page's screen model (VelkScreenViewer) and its window (VelkFloatScope).
    required property var viewer
    required property var floatScope
    // The device look's model, else the device's name.
    property string title: ""
    // Where the "More" menu opens: the window's whole content.
    property Item menuHost: null

    signal closeWanted()
    signal keyPressed(string name)
    signal toolUsed()

    readonly property bool live: rail.viewer.live
    readonly property bool controls: rail.viewer.controls
    readonly property bool watched: rail.viewer.state !== "none"
    // Each group's items in rail order: { id, icon, label, tooltip, priority, badge, on, enabled }.
    readonly property var groups: [rail.windowItems(), rail.keyItems(), rail.toolItems(), rail.deviceItems(), rail.phoneItems()]
    readonly property var fitted: fitter.fit(rail.groups.map(g => g.map(item => item.priority)), rail.height)
    readonly property real size: rail.fitted.size
    readonly property var hidden: rail.fitted.hidden

    function keyItem(id, label, tooltip, priority, icon) {
        return { id: "key:" + id, icon: icon, label: label, tooltip: tooltip, priority: priority, badge: "", on: false,
                 enabled: rail.controls }
    }
    function windowItems() {
        const items = [{ id: "close", icon: VelkIcons.close, label: "Close", tooltip: "Close (Ctrl+W)", priority: 0,
                         badge: "", on: false, enabled: true }]
        if (rail.floatScope.inWindow)
            items.push({ id: "onTop", icon: VelkIcons.pushPin, label: "Keep over other apps",
                         tooltip: rail.floatScope.onTop ? "Stays over other apps. Click to let them cover it" : "Keep over other apps",
                         priority: 9, badge: "", on: rail.floatScope.onTop, enabled: true })
        return items
    }
    function keyItems() {
        return [rail.keyItem("back", "Back", "Back (Esc, right click)", 1, VelkIcons.arrowBack),
                rail.keyItem("home", "Home", "Home", 1, VelkIcons.home),
                rail.keyItem("recents", "Recent apps", "Recent apps", 2, VelkIcons.apps)]
    }
    function toolItems() {
        const items = []
        if (rail.viewer.canKeep) {
            items.push({ id: "shot", icon: VelkIcons.photoCamera, label: "Screenshot to this computer",
                         tooltip: "Screenshot to this computer", priority: 3, badge: "", on: false, enabled: rail.live })
            const recording = rail.viewer.recording
            const recordLabel = recording ? "Stop recording" : "Record the screen"
            items.push({ id: "record", icon: recording ? VelkIcons.stop : VelkIcons.fiberManualRecord, label: recordLabel,
                         tooltip: recordLabel, priority: recording ? 0 : 4, badge: "", on: recording, enabled: rail.live })
        }
        const sends = rail.viewer.enterSends
        items.push({ id: "enter", icon: VelkIcons.send, label: "Enter sends messages",
                     tooltip: sends ? "Enter sends messages (Shift+Enter: new line). Click to turn off"
                                    : "Enter makes a new line. Click so Enter sends messages",
                     priority: 6, badge: "", on: sends, enabled: true })
        if (rail.watched) {
            const full = rail.viewer.fullHd
            items.push({ id: "quality", icon: "", label: full ? "Use a lighter picture (HD)" : "Use a sharp picture (Full HD)",
                         tooltip: full ? "Sharp picture. Click for a lighter one" : "Lighter picture. Click for a sharp one",
                         priority: 10, badge: full ? "FHD" : "HD", on: false, enabled: true })
        }
        return items
    }
    // What the device offers live beside its screen; its sound and camera have pages of their own.
    function deviceItems() {
        const left = ["hear", "mic", "speaker", "camera"]
        return live.abilities.filter(a => left.indexOf(a.ability) < 0).map(a => (
            { id: "live:" + a.ability, icon: VelkIcons[a.icon] || "", label: a.label, tooltip: a.label + ": " + a.detail, priority: 5,
              badge: "", on: a.on || a.busy, enabled: true }))
    }
    function phoneItems() {
        return [rail.keyItem("volumeUp", "Volume up", "Volume up", 7, VelkIcons.volumeUp),
                rail.keyItem("volumeDown", "Volume down", "Volume down", 7, VelkIcons.remove),
                rail.keyItem("notifications", "Notifications", "Notifications", 8, VelkIcons.notifications),
                rail.keyItem("quick", "Quick settings", "Quick settings", 8, VelkIcons.settings),
                rail.keyItem("lock", "Lock the phone", "Lock the phone", 11, VelkIcons.key),
                rail.keyItem("shot", "Screenshot on the phone", "Screenshot on the phone", 12, VelkIcons.image),
                rail.keyItem("power", "Power menu", "Power menu", 12, VelkIcons.block)]
    }
    function isHidden(group, index) {
        return rail.hidden.indexOf(group + ":" + index) >= 0
    }
    function run(item) {
        if (!item.enabled)
            return
        if (item.id.startsWith("key:")) {
            rail.keyPressed(item.id.slice(4))
            return
        }
        if (item.id.startsWith("live:")) {
            live.act(item.id.slice(5))
            rail.toolUsed()
            return
        }
        switch (item.id) {
        case "close": rail.closeWanted(); return
        case "onTop": rail.floatScope.setOnTop(!rail.floatScope.onTop); break
        case "shot": rail.viewer.screenshot(); break
        case "record": rail.viewer.toggleRecording(); break
        case "enter": rail.viewer.enterSends = !rail.viewer.enterSends; break
        case "quality": rail.viewer.switchQuality(); break
        }
        rail.toolUsed()
    }
    function openMore(button) {
        const entries = []
        let lastGroup = -1
        for (let g = 0; g < rail.groups.length; ++g) {
            for (let i = 0; i < rail.groups[g].length; ++i) {
                if (!rail.isHidden(g, i))
                    continue
                const item = rail.groups[g][i]
                entries.push({ value: g + ":" + i, label: item.label, icon: item.icon, checked: item.on,
                               enabled: item.enabled, dividerAbove: lastGroup >= 0 && lastGroup !== g })
                lastGroup = g
            }
        }
        const host = rail.menuHost ? rail.menuHost : rail
        const at = button.mapToItem(host, 0, 0)
        const anchorRect = Qt.rect(at.x, at.y, button.width, button.height)
        const menu = moreMenu.createObject(host, { entries: entries, anchorRect: anchorRect,
                                                   origin: Qt.point(at.x - 8, at.y + button.height), flipLine: at.y - 8 })
        menu.settled.connect(value => {
            if (value === null)
                return
            const parts = value.split(":")
            rail.run(rail.groups[Number(parts[0])][Number(parts[1])])
        })
        menu.gone.connect(() => menu.destroy())
    }
    // "<title>  ·  <numbers>" while live, and the recording's time while one runs.
    function dotTip() {
        let tip = rail.title
        if (rail.live)
            tip += "  ·  " + (rail.viewer.numbersLine !== "" ? rail.viewer.numbersLine : "Live")
        if (rail.viewer.recording)
            tip += "  ·  Recording " + rail.viewer.recordElapsed
        return tip
    }

    objectName: "floatRail"
    width: 56

    VelkRailFitter { id: fitter }
    VelkDeviceLive {
        id: live
        fingerprint: rail.viewer.pageId
        name: rail.viewer.name
    }
    Component { id: moreMenu; VelkMenuPopup {} }

    Column {
        width: parent.width
        spacing: 10
        Repeater {
            model: rail.groups.length
            VelkCameraGlass {
                id: pill
                required property int index
                readonly property var items: rail.groups[pill.index]
                readonly property int shown: pill.items.filter((item, i) => !rail.isHidden(pill.index, i)).length
                visible: pill.index === 0 || pill.shown > 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: rail.size + 8
                height: column.implicitHeight + 10
                radius: rail.size / 2 + 4
                Column {
                    id: column
                    anchors.centerIn: parent
                    spacing: 2
                    // The live dot: red while the picture is live.
                    Item {
                        visible: pill.index === 0
                        width: rail.size
                        height: 0.8 * rail.size
                        VelkLiveDot {
                            anchors.centerIn: parent
                            on: rail.live
                            onColor: "#FF4D4F"
                            offColor: Qt.rgba(1, 1, 1, 0.35)
                            size: 9
                            duration: 180
                        }
                        VelkTooltip { text: rail.dotTip(); shown: dotHover.hovered }
                        HoverHandler { id: dotHover }
                    }
                    Repeater {
                        model: pill.items
                        VelkCameraButton {
                            required property var modelData
                            required property int index
                            visible: !rail.isHidden(pill.index, index)
                            objectName: "floatRail:" + modelData.id
                            size: rail.size
                            iconText: modelData.badge === "" ? modelData.icon : ""
                            shortText: modelData.badge
                            tooltip: modelData.tooltip
                            active: modelData.on
                            actionable: modelData.enabled
                            onClicked: rail.run(modelData)
                        }
                    }
                }
            }
        }
    }
    // What did not fit, behind one button at the bottom.
    VelkCameraGlass {
        visible: rail.hidden.length > 0
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: rail.size + 8
        height: rail.size + 10
        radius: rail.size / 2 + 4
        VelkCameraButton {
            id: more
            objectName: "floatRail:more"
            anchors.centerIn: parent
            size: rail.size
            iconText: VelkIcons.moreHoriz
            tooltip: "More"
            onClicked: rail.openMore(more)
        }
    }
}
