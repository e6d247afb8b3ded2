import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "Toasts"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component { id: layerComponent; VelkToastLayer {} }

    property Item toastLayer: null

    function init() {
        failOnWarning(/.*/)
        test.toastLayer = createTemporaryObject(layerComponent, test)
    }

    function pill() { return findChild(test.toastLayer, "toastPill") }

    function test_withoutLayerToastIsDropped() {
        test.toastLayer.destroy()
        wait(0)
        const before = VelkToasts.serial
        VelkToasts.show("Lost")
        compare(VelkToasts.serial, before)
        compare(VelkToasts.phase, VelkToasts.Empty)
    }

    function test_oneSlotNewToastReplacesOldAtOnce() {
        VelkToasts.show("First", VelkToasts.Success)
        const first = VelkToasts.serial
        testTimer.advance(1000)
        VelkToasts.show("Second", VelkToasts.Danger)
        compare(VelkToasts.message, "Second")
        compare(VelkToasts.phase, VelkToasts.Shown)
        // Only the second's timer runs, for its full time.
        compare(testTimer.remaining(), 2600)
        // A late dismissal of the first never touches the second.
        VelkToasts.dismiss(first)
        compare(VelkToasts.phase, VelkToasts.Shown)
        verify(pill().visible)
    }

    function test_tonesPickTintAndIcon_data() {
        return [
            { tag: "neutral", tone: VelkToasts.Neutral, tint: VelkTheme.colors.accentText, icon: VelkIcons.info },
            { tag: "success", tone: VelkToasts.Success, tint: VelkTheme.colors.success, icon: VelkIcons.check },
            { tag: "warning", tone: VelkToasts.Warning, tint: VelkTheme.colors.warning, icon: VelkIcons.warning },
            { tag: "danger", tone: VelkToasts.Danger, tint: VelkTheme.colors.danger, icon: VelkIcons.close },
        ]
    }
    function test_tonesPickTintAndIcon(data) {
        VelkToasts.show("Saved", data.tone)
        compare(test.toastLayer.tint, data.tint)
        compare(VelkToasts.icon, data.icon)
        VelkToasts.show("Own icon", data.tone, 1000, "*")
        compare(VelkToasts.icon, "*")
    }

    function test_timerDismissesAfterDurationThenExitRemoves() {
        VelkToasts.show("Copied")
        const serial = VelkToasts.serial
        testTimer.advance(2599)
        compare(VelkToasts.phase, VelkToasts.Shown)
        testTimer.advance(1)
        compare(VelkToasts.phase, VelkToasts.Leaving)
        // The exit runs 200 ms upwards, then the slot empties.
        tryCompare(VelkToasts, "phase", VelkToasts.Empty, 2000)
        compare(VelkToasts.serial, serial)
        verify(!pill().visible)
    }

    function test_customDuration() {
        VelkToasts.show("Long", VelkToasts.Neutral, 5000)
        testTimer.advance(4999)
        compare(VelkToasts.phase, VelkToasts.Shown)
        testTimer.advance(1)
        compare(VelkToasts.phase, VelkToasts.Leaving)
    }

    function test_swipe_data() {
        return [
            { tag: "dragged down springs back", offset: 40, velocity: 0, leaves: false },
            { tag: "short drag up springs back", offset: -20, velocity: -100, leaves: false },
            { tag: "dragged up past 24", offset: -25, velocity: 0, leaves: true },
            { tag: "flicked up fast", offset: -5, velocity: -400, leaves: true },
        ]
    }
    function test_swipe(data) {
        VelkToasts.show("Swipe me")
        test.toastLayer.swipe(data.offset, data.velocity)
        compare(VelkToasts.phase, data.leaves ? VelkToasts.Leaving : VelkToasts.Shown)
        if (!data.leaves)
            compare(test.toastLayer.dragOffset, 0)
    }

    function test_tapDismisses() {
        VelkToasts.show("Tap me")
        tryCompare(test.toastLayer, "entrance", 1, 3000)
        const p = pill()
        mouseClick(p, p.width / 2, p.height / 2)
        compare(VelkToasts.phase, VelkToasts.Leaving)
    }

    function test_longMessageKeepsToThreeLinesAndWidth() {
        let message = ""
        for (let i = 0; i < 80; ++i)
            message += "word "
        VelkToasts.show(message)
        const p = pill()
        verify(p.width <= 520)
        verify(p.x >= 16)
        const text = findChild(test.toastLayer, "toastMessage")
        compare(text.maximumLineCount, 3)
        verify(text.truncated)
    }

    function test_announcedToScreenReaders() {
        VelkToasts.show("Announced")
        compare(pill().Accessible.role, Accessible.AlertMessage)
        compare(pill().Accessible.name, "Announced")
    }
}
