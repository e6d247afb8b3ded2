import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Text tabs on a hairline with a gradient underline that slides to the chosen one and
// stretches in the direction of travel. `tabs` is a list of { value, label }; a tap emits
// `picked` and the caller sets `value`. Left and Right move between tabs from the keyboard.
// The row scrolls sideways when it is wider than its space, keeping the chosen tab in view.
Flickable {
    id: tabs

    property var tabs: []
    property var value
    signal picked(var value)

    property real travel: 1
    property int travelMs: 0
    property rect start
    property rect end
    property var rects: []
    property var tabWidths: []
    property real rowHeight: 40

    readonly property int chosen: {
        for (let i = 0; i < tabs.tabs.length; ++i)
            if (tabs.tabs[i].value === tabs.value)
                return i
        return 0
    }
    readonly property rect underline: VelkRules.underlineAt(tabs.start, tabs.end, tabs.travel, tabs.contentWidth)

    implicitHeight: tabs.rowHeight
    implicitWidth: tabs.contentWidth
    contentHeight: tabs.rowHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Tabs")
    Keys.onLeftPressed: if (tabs.chosen > 0) tabs.picked(tabs.tabs[tabs.chosen - 1].value)
    Keys.onRightPressed: if (tabs.chosen < tabs.tabs.length - 1) tabs.picked(tabs.tabs[tabs.chosen + 1].value)

    function measure() {
        const widths = []
        const rects = []
        let height = 40
        let x = 0
        for (let i = 0; i < tabs.tabs.length; ++i) {
            const label = tabs.tabs[i].label
            const textWidth = Math.max(regular.advanceWidth(label), bold.advanceWidth(label))
            const width = Math.max(36, textWidth + 4)
            height = Math.max(height, bold.height + 22)
            widths.push(width)
            rects.push({ x: x + (width - textWidth) / 2, w: textWidth })
            x += width + 18
        }
        tabs.rowHeight = height
        tabs.contentWidth = Math.max(0, x - 18)
        tabs.tabWidths = widths
        tabs.rects = rects.map(r => Qt.rect(r.x, height - 2, r.w, 2))
        tabs.snap()
    }
    function snap() {
        const target = tabs.rects[tabs.chosen] || Qt.rect(0, 0, 0, 0)
        tabs.start = target
        tabs.end = target
        travelAnimation.stop()
        tabs.travel = 1
        tabs.keepInView()
    }
    function keepInView() {
        // Before layout gives the row its width there is nothing to keep in view; scrolling then
        // would leave the row shifted once it is laid out (a Flickable keeps its contentX).
        if (tabs.width <= 0)
            return
        let left = 0
        for (let i = 0; i < tabs.chosen; ++i)
            left += tabs.tabWidths[i] + 18
        const right = left + (tabs.tabWidths[tabs.chosen] || 0)
        let target = tabs.contentX
        if (left < target)
            target = left
        if (right > target + tabs.width)
            target = right - tabs.width
        target = Math.max(0, Math.min(target, Math.max(0, tabs.contentWidth - tabs.width)))
        if (Math.abs(target - tabs.contentX) < 0.5)
            return
        scroll.to = target
        scroll.duration = VelkTheme.motion.scaled(260)
        scroll.restart()
    }

    // Measured once the row is complete and then at each change of the tabs: before that the
    // metrics below may not have their font yet, and a measure would lay the labels out in
    // a fallback face only to be thrown away.
    property bool completed: false
    onTabsChanged: if (tabs.completed) tabs.measure()
    onWidthChanged: tabs.keepInView()
    Component.onCompleted: {
        tabs.completed = true
        tabs.measure()
    }
    onChosenChanged: {
        const from = tabs.underline
        const to = tabs.rects[tabs.chosen] || Qt.rect(0, 0, 0, 0)
        tabs.start = from
        tabs.end = to
        travelAnimation.stop()
        if (VelkTheme.motion.animationsDisabled) {
            tabs.start = to
            tabs.travel = 1
        } else {
            tabs.travel = 0
            tabs.travelMs = VelkRules.underlineTravelMs(from.x + from.width / 2, to.x + to.width / 2)
            travelAnimation.duration = tabs.travelMs
            travelAnimation.start()
        }
        tabs.keepInView()
    }

    NumberAnimation { id: travelAnimation; target: tabs; property: "travel"; to: 1 }
    NumberAnimation {
        id: scroll
        target: tabs
        property: "contentX"
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
    }

    FontMetrics {
        id: regular
        font.family: VelkTheme.type.label(VelkTheme.colors.text).family
        font.pixelSize: 14
        font.weight: 500
    }
    FontMetrics {
        id: bold
        font: Qt.font({ family: regular.font.family, pixelSize: 14, weight: 600 })
    }

    Rectangle {
        width: Math.max(tabs.contentWidth, tabs.width)
        height: 1
        y: tabs.rowHeight - 1
        color: VelkTheme.colors.hairline
    }
    Rectangle {
        objectName: "underline"
        x: tabs.underline.x
        y: tabs.underline.y
        width: tabs.underline.width
        height: tabs.underline.height
        radius: 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: VelkTheme.colors.accent }
            GradientStop { position: 1; color: VelkTheme.colors.accent2 }
        }
    }
    Row {
        height: tabs.rowHeight
        spacing: 18
        Repeater {
            model: tabs.tabs
            // qmllint disable unqualified
            delegate: Item {
                id: tab
                required property var modelData
                required property int index
                readonly property bool isChosen: tab.index === tabs.chosen
                width: tabs.tabWidths[tab.index] || 36
                height: tabs.rowHeight
                Accessible.role: Accessible.PageTab
                Accessible.name: tab.modelData.label
                Accessible.selected: tab.isChosen
                Accessible.onPressAction: tabs.picked(tab.modelData.value)
                VelkText {
                    anchors.centerIn: parent
                    text: tab.modelData.label
                    role: "label"
                    size: 13.5
                    weight: tab.isChosen ? 600 : 500
                    color: tab.isChosen ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 2
                    border.color: VelkTheme.colors.accentText
                    visible: tabs.activeFocus && tab.isChosen
                }
                TapHandler { onTapped: tabs.picked(tab.modelData.value) }
            }
        }
    }
}
