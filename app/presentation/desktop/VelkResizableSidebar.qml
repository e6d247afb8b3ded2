import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Transfers

// The sidebar with its right edge as a handle: dragging it resizes (the edge gives way softly
// past the limits and settles back when let go), a double click returns to the standard width,
// and accessibility steps move it by 16. The width is saved once per gesture.
Item {
    id: container

    property VelkTabs tabs: null
    property VelkWindowBridge bridge: null
    property VelkTransferRows transfers: null

    // While a drag or a settle runs, the width shown differs from the stored one.
    property real shownOverride: NaN
    property real raw: NaN
    property real startWidth: 0
    readonly property bool dragging: !isNaN(container.raw)
    readonly property real shown: isNaN(container.shownOverride) ? VelkSidebarWidth.value : container.shownOverride

    function settle(from, to) {
        settleAnimation.stop()
        const duration = VelkTheme.motion.scaled(220)
        if (duration <= 0 || Math.abs(to - from) < 0.5) {
            container.shownOverride = NaN
            return
        }
        settleAnimation.from = from
        settleAnimation.to = to
        settleAnimation.duration = duration
        settleAnimation.start()
    }
    function step(delta) {
        const from = container.shown
        VelkSidebarWidth.set(from + delta)
        container.settle(from, VelkSidebarWidth.value)
    }

    width: container.shown

    NumberAnimation {
        id: settleAnimation
        target: container
        property: "shownOverride"
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        onStopped: if (!container.dragging) container.shownOverride = NaN
    }

    VelkSidebar {
        anchors.fill: parent
        tabs: container.tabs
        bridge: container.bridge
        transfers: container.transfers
    }

    Item {
        id: handle
        objectName: "sidebarResize"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 7

        // What a screen reader reads as the slider's value, range and step: the platform's value
        // interface reads these very names off the item it speaks for (Qt 6.4 the range as
        // minimumValue and maximumValue). A value a reader writes is taken as a setting and then
        // reads as the width that shows, kept or refused.
        readonly property real minimumValue: VelkSidebarWidth.minimum
        readonly property real maximumValue: VelkSidebarWidth.maximum
        readonly property real stepSize: 16
        property real value: 0
        Component.onCompleted: handle.value = container.shown
        Connections {
            target: container
            function onShownChanged() { handle.value = container.shown }
        }
        onValueChanged: {
            if (handle.value === container.shown)
                return
            const from = container.shown
            VelkSidebarWidth.set(handle.value)
            container.settle(from, VelkSidebarWidth.value)
            handle.value = container.shown
        }

        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Sidebar width")
        Accessible.description: Math.round(container.shown) + " points"
        Accessible.onIncreaseAction: container.step(16)
        Accessible.onDecreaseAction: container.step(-16)

        Rectangle {
            anchors.right: parent.right
            height: parent.height
            width: container.dragging ? 2 : 1
            color: container.dragging ? VelkTheme.colors.accent : VelkTheme.colors.line
            opacity: container.dragging || area.containsMouse ? 1 : 0
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.SizeHorCursor
            property real pressX: 0
            onPressed: mouse => {
                settleAnimation.stop()
                container.startWidth = container.shown
                container.raw = container.startWidth
                area.pressX = mapToItem(container.parent, mouse.x, 0).x
            }
            onPositionChanged: mouse => {
                if (!container.dragging)
                    return
                const x = mapToItem(container.parent, mouse.x, 0).x
                container.raw = container.startWidth + (x - area.pressX)
                container.shownOverride = VelkSidebarWidth.give(container.raw)
            }
            onReleased: container.finish()
            onCanceled: container.finish()
            onDoubleClicked: {
                // The second press began a drag of nothing; the reset replaces it.
                container.raw = NaN
                const from = container.shown
                VelkSidebarWidth.set(VelkSidebarWidth.standard)
                container.settle(from, VelkSidebarWidth.standard)
            }
        }
    }

    function finish() {
        if (!container.dragging)
            return
        const from = container.shown
        const target = VelkSidebarWidth.clamp(container.raw)
        container.raw = NaN
        VelkSidebarWidth.set(target)
        container.settle(from, target)
    }
}
