import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "Controls"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component { id: buttonComponent; VelkButton { text: "Save" } }
    Component {
        id: segmentedComponent
        VelkSegmented {
            options: [ { value: "a", label: "Alpha" }, { value: "b", label: "Beta" }, { value: "c", label: "Gamma" } ]
            value: "a"
        }
    }
    Component { id: barComponent; VelkLiquidBar { width: 200 } }
    Component {
        id: groupComponent
        VelkGroup {
            width: 360
            VelkRow { title: "One" }
            VelkRow { title: "Two" }
            VelkRow { title: "Three"; destructive: true }
        }
    }
    Component { id: spy; SignalSpy {} }

    function init() { failOnWarning(/.*/) }

    function test_disabledButtons_data() {
        return [
            { tag: "no action", props: { actionable: false } },
            { tag: "loading", props: { loading: true } },
        ]
    }
    function test_disabledButtons(data) {
        const button = createTemporaryObject(buttonComponent, test, data.props)
        const clicks = createTemporaryObject(spy, test, { target: button, signalName: "clicked" })
        tryCompare(button, "opacity", 0.45, 1000)
        verify(!button.enabled)
        mousePress(button)
        compare(button.scale, 1)
        mouseRelease(button)
        button.forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(clicks.count, 0)
    }

    function test_buttonReachedByKeyboard() {
        const button = createTemporaryObject(buttonComponent, test)
        const clicks = createTemporaryObject(spy, test, { target: button, signalName: "clicked" })
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(clicks.count, 2)
        compare(button.Accessible.role, Accessible.Button)
        compare(button.Accessible.name, "Save")
    }

    function test_loadingKeepsSize() {
        const button = createTemporaryObject(buttonComponent, test, { text: "Send files" })
        const width = button.width
        const height = button.height
        button.loading = true
        compare(button.width, width)
        compare(button.height, height)
    }

    function test_buttonSizes_data() {
        return [
            { tag: "regular", props: {}, height: 54 },
            { tag: "small", props: { small: true }, height: 44 },
            { tag: "compact wins", props: { small: true, compact: true }, height: 36 },
        ]
    }
    function test_buttonSizes(data) {
        const button = createTemporaryObject(buttonComponent, test, data.props)
        compare(button.height, data.height)
    }

    function test_segmentedStacksWhenNarrow() {
        const wide = createTemporaryObject(segmentedComponent, test, { width: 420 })
        verify(!wide.stacked)
        compare(wide.height, 48)
        const narrow = createTemporaryObject(segmentedComponent, test, { width: 90 })
        verify(narrow.stacked)
        compare(narrow.height, 3 * 48 + 8)
        // The same control widened lays its segments side by side again.
        narrow.width = 420
        verify(!narrow.stacked)
    }

    function test_segmentedPicking() {
        const control = createTemporaryObject(segmentedComponent, test, { width: 420 })
        const picks = createTemporaryObject(spy, test, { target: control, signalName: "picked" })
        control.choose(0)
        compare(picks.count, 0)
        control.choose(2)
        compare(picks.count, 1)
        compare(picks.signalArguments[0][0], "c")
        // The keyboard steps to the neighbour.
        control.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(picks.count, 2)
        compare(picks.signalArguments[1][0], "b")
    }

    function test_segmentedUnknownValueSelectsFirst() {
        const control = createTemporaryObject(segmentedComponent, test, { width: 420, value: "zzz" })
        compare(control.selectedIndex, 0)
    }

    function test_liquidBarAtZeroShowsOnlyTrack() {
        const bar = createTemporaryObject(barComponent, test, { value: 0 })
        verify(!findChild(bar, "fill").visible)
        bar.value = 0.5
        tryVerify(() => findChild(bar, "fill").visible, 2000)
    }

    function test_groupDividers() {
        const group = createTemporaryObject(groupComponent, test)
        const dividers = []
        for (let i = 0; i < group.children.length; ++i)
            if (group.children[i].objectName === "divider")
                dividers.push(group.children[i])
        compare(dividers.length, 2)
        for (const divider of dividers)
            compare(divider.x, 74)
    }

    Component { id: pillComponent; VelkLiquidPill { width: 400; height: 44; count: 4 } }

    function test_liquidPillStretchesThenSettles() {
        const pill = createTemporaryObject(pillComponent, test)
        pill.index = 3
        // On the way the leading edge runs ahead: the pill spans more than one slot.
        tryVerify(() => pill.stretch > 0.5, 1000)
        tryVerify(() => Math.abs(pill.leftEdge - 3) < 0.01 && Math.abs(pill.rightEdge - 3) < 0.01, 5000)
    }

    function test_liquidPillJumpsWithReducedMotion() {
        SystemMotion.off = true
        const pill = createTemporaryObject(pillComponent, test)
        pill.index = 3
        compare(pill.leftEdge, 3)
        compare(pill.rightEdge, 3)
        compare(pill.stretch, 0)
        SystemMotion.off = false
    }

    function test_escapeToClose() {
        const scope = createTemporaryObject(escapeComponent, test)
        const closes = createTemporaryObject(spy, test, { target: scope, signalName: "closeRequested" })
        keyClick(Qt.Key_Escape)
        compare(closes.count, 1)
    }
    Component { id: escapeComponent; VelkEscapeToClose { width: 10; height: 10 } }
}
