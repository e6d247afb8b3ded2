import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "ThemeReveal"
    width: 640
    height: 480
    visible: true
    when: windowShown

    Component {
        id: windowContent
        VelkThemeReveal {
            width: 640
            height: 480
            property alias card: appearance
            Rectangle { anchors.fill: parent; color: VelkTheme.colors.background }
            VelkAppearanceCard { id: appearance; x: 20; y: 20; width: 400 }
        }
    }

    function init() {
        failOnWarning(/.*/)
        SystemMotion.off = false
        VelkTheme.appearance.mode = "light"
    }
    function cleanup() { SystemMotion.off = false }

    function test_revealBetweenLightAndDark() {
        const reveal = createTemporaryObject(windowContent, test)
        waitForRendering(reveal)
        VelkTheme.appearance.setModeAnimated("dark", Qt.point(600, 20))
        // The new theme applies at once, under the frozen old picture.
        compare(VelkTheme.appearance.mode, "dark")
        verify(VelkTheme.colors.isDark)
        verify(reveal.busy)
        verify(reveal.hasFrame)
        const frame = findChild(reveal, "revealFrame")
        compare(frame.origin, Qt.point(600, 20))
        // It runs its 680 ms and then lets the picture go.
        tryVerify(() => reveal.progress > 0 && reveal.progress < 1, 1000)
        tryCompare(reveal, "busy", false, 3000)
        verify(!reveal.hasFrame)
        compare(reveal.progress, 1)

        // And back to light, from the bottom centre when no point is given.
        VelkTheme.appearance.setModeAnimated("light")
        compare(findChild(reveal, "revealFrame").origin, Qt.point(320, 480 - 36))
        verify(!VelkTheme.colors.isDark)
        tryCompare(reveal, "busy", false, 3000)
    }

    // While the oval grows the old look is drawn over the new one, and none of it is left once
    // the reveal ends: the corner farthest from the oval's centre is the last to change.
    function test_oldLookCoversTheNewUntilTheRevealEnds() {
        // grabImage of Qt 6.4 cuts the window's picture at the item's logical place, which at
        // another scale is somewhere else.
        if (Screen.devicePixelRatio !== 1)
            skip("grabImage cuts the wrong region at a device pixel ratio of " + Screen.devicePixelRatio)
        const reveal = createTemporaryObject(windowContent, test)
        waitForRendering(reveal)
        const cornerLightness = () => {
            const c = grabImage(reveal).pixel(4, reveal.height - 4)
            return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
        }
        const before = cornerLightness()
        VelkTheme.appearance.setModeAnimated("dark", Qt.point(600, 20))
        verify(reveal.hasFrame && reveal.progress < 0.9)
        const during = cornerLightness()
        tryCompare(reveal, "busy", false, 3000)
        waitForRendering(reveal)
        const after = cornerLightness()
        verify(Math.abs(during - before) < 0.03, "the corner went from " + before.toFixed(3) + " to " + during.toFixed(3))
        verify(before - after > 0.3, "after the reveal the corner is " + after.toFixed(3) + ", before " + before.toFixed(3))
    }

    function test_secondSwitchDuringRevealAppliesAtOnce() {
        const reveal = createTemporaryObject(windowContent, test)
        waitForRendering(reveal)
        VelkTheme.appearance.setModeAnimated("dark")
        verify(reveal.busy)
        VelkTheme.appearance.setModeAnimated("light")
        compare(VelkTheme.appearance.mode, "light")
        verify(reveal.busy)  // the running oval carries on over the new look
        tryCompare(reveal, "busy", false, 3000)
    }

    function test_reducedMotionChangesAtOnceWithoutPicture() {
        const reveal = createTemporaryObject(windowContent, test)
        waitForRendering(reveal)
        SystemMotion.off = true
        VelkTheme.appearance.setModeAnimated("dark")
        compare(VelkTheme.appearance.mode, "dark")
        verify(!reveal.busy)
        verify(!reveal.hasFrame)
    }

    function test_withoutRevealTheChangeIsPlain() {
        const reveal = createTemporaryObject(windowContent, test)
        reveal.destroy()
        wait(0)
        compare(VelkTheme.appearance.revealer, null)
        VelkTheme.appearance.setModeAnimated("dark")
        compare(VelkTheme.appearance.mode, "dark")
    }

    function test_appearanceCardSwitchesWithTheReveal_data() {
        return [ { tag: "dark", value: "dark" }, { tag: "system", value: "system" }, { tag: "light", value: "light" } ]
    }
    function test_appearanceCardSwitchesWithTheReveal(data) {
        VelkTheme.appearance.mode = data.value === "light" ? "dark" : "light"
        const reveal = createTemporaryObject(windowContent, test)
        waitForRendering(reveal)
        const choice = findChild(reveal.card, "appearanceChoice")
        const centre = choice.thumbCentre(data.value)
        mouseClick(choice, centre.x, centre.y)
        compare(VelkTheme.appearance.mode, data.value)
        verify(reveal.busy)
        tryCompare(reveal, "busy", false, 3000)
        compare(choice.value, data.value)
    }
}
