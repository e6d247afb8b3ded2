import QtQuick
import QtQuick.Window
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "Motion"
    width: 1000
    height: 600
    visible: true
    when: windowShown

    Component { id: revealComponent; VelkReveal { width: 100; height: 20; Rectangle { width: 100; height: 20 } } }
    Component { id: popComponent; VelkPopIn { width: 50; height: 50; Rectangle { anchors.fill: parent } } }
    Component { id: ringsComponent; VelkPulseRings { width: 40; height: 40; count: 2 } }
    Component { id: dotComponent; VelkPulseDot {} }
    Component { id: spinnerComponent; VelkSpinner {} }
    Component { id: barComponent; VelkRunningBar { width: 200 } }
    // A page the stack keeps under the one in front, or a block not yet wanted.
    Component { id: hiddenPage; Item { width: 200; height: 100; visible: false } }
    Component { id: liquidComponent; VelkLiquidSurface { width: 80; height: 60 } }
    Component { id: wordsComponent; VelkWordReveal { width: 600 } }
    Component { id: stackComponent; VelkPageStack { width: 1000; height: 600 } }
    Component { id: searchShuttle; VelkSearchShuttle {} }
    Component { id: searchFieldComponent; VelkSearchField { outlined: true } }
    Component { id: pageComponent; Rectangle { property string name; color: "white" } }
    Component { id: tileComponent; Rectangle { x: 20; y: 30; width: 100; height: 80; color: "orange" } }
    Component {
        id: heroScene
        Item {
            width: 1000
            height: 600
            property alias tile: tileItem
            property alias viewer: viewerItem
            property alias flight: flightItem
            Rectangle { id: tileItem; x: 20; y: 30; width: 100; height: 80; color: "orange" }
            Rectangle { id: viewerItem; x: 300; y: 100; width: 600; height: 400; color: "orange" }
            VelkHeroFlight { id: flightItem }
        }
    }

    function init() {
        failOnWarning(/.*/)
        SystemMotion.off = false
    }
    function cleanup() { SystemMotion.off = false }

    function test_revealStagger_data() {
        return [
            { tag: "first", index: 0, playing: true, delay: 0 },
            { tag: "third", index: 3, playing: true, delay: 108 },
            { tag: "ninth", index: 9, playing: true, delay: 324 },
            { tag: "past the fifteenth", index: 15, playing: false, delay: -1 },
        ]
    }
    function test_revealStagger(data) {
        const reveal = createTemporaryObject(revealComponent, test, { index: data.index })
        compare(reveal.playing, data.playing)
        if (!data.playing) {
            compare(reveal.v, 1)
            return
        }
        compare(reveal.v, 0)
        if (data.delay > 0) {
            wait(data.delay / 2)
            compare(reveal.v, 0)
        }
        tryCompare(reveal, "v", 1, 2000)
    }

    function test_reducedMotionShowsEntrancesAtOnce() {
        SystemMotion.off = true
        const reveal = createTemporaryObject(revealComponent, test, { index: 2 })
        verify(!reveal.playing)
        const pop = createTemporaryObject(popComponent, test)
        compare(pop.v, 1)
    }

    function test_pulseRingsHalfAPeriodApartAndStopWhenInactive() {
        const rings = createTemporaryObject(ringsComponent, test)
        verify(rings.running)
        const layer = findChild(rings, "ringLayer")
        const ringItems = []
        for (let i = 0; i < layer.children.length; ++i)
            if (layer.children[i].p !== undefined)
                ringItems.push(layer.children[i])
        compare(ringItems.length, 2)
        fuzzyCompare(Math.abs(ringItems[1].p - ringItems[0].p), 0.5, 1e-9)
        rings.active = false
        verify(!layer.visible)
        verify(!rings.running)
    }

    function test_loopsStopWhileTheWindowIsHidden_data() {
        return [
            { tag: "pulse rings", component: ringsComponent },
            { tag: "pulse dot", component: dotComponent },
            { tag: "spinner", component: spinnerComponent },
            { tag: "running bar", component: barComponent },
        ]
    }
    function test_loopsStopWhileTheWindowIsHidden(data) {
        const item = createTemporaryObject(data.component, test)
        const loop = findChild(item, "loop")
        verify(loop.running)
        const window = test.Window.window
        window.hide()
        verify(!loop.running)
        window.show()
        tryVerify(() => loop.running, 2000, "running again once the window shows")
        window.showMinimized()
        verify(!loop.running)
        window.showNormal()
        tryVerify(() => loop.running, 2000, "running again once the window is restored")
    }

    // Only what can be seen moves: a loop inside a hidden item keeps the window drawing frames
    // all the same. Reduced motion stops the ornaments, not the spinner, which says work goes on.
    function test_loopsStandStillInAHiddenPage_data() {
        return [
            { tag: "pulse rings", component: ringsComponent, ornament: true },
            { tag: "pulse dot", component: dotComponent, ornament: true },
            { tag: "spinner", component: spinnerComponent, ornament: false },
            { tag: "running bar", component: barComponent, ornament: true },
        ]
    }
    function test_loopsStandStillInAHiddenPage(data) {
        const page = createTemporaryObject(hiddenPage, test)
        const item = createTemporaryObject(data.component, page)
        const loop = findChild(item, "loop")
        verify(!loop.running)
        page.visible = true
        verify(loop.running)
        SystemMotion.off = true
        compare(loop.running, !data.ornament)
        SystemMotion.off = false
        verify(loop.running)
        item.parent = createTemporaryObject(hiddenPage, test)
        verify(!loop.running, "moved into another hidden page")
    }

    // A smooth turn draws the window at every frame; the spinner moves a few times a second.
    function test_spinnerTurnsInAFewStepsASecond() {
        const spinner = createTemporaryObject(spinnerComponent, test, { size: 24 })
        const arc = spinner.children[0]
        let steps = 0
        arc.rotationChanged.connect(() => ++steps)
        const began = Date.now()
        tryVerify(() => steps >= 3, 2000, "it turns")
        verify(steps <= (Date.now() - began) / 100 + 1, steps + " steps in " + (Date.now() - began) + " ms")
    }

    function test_liquidTimeStepsAreClampedAndScaled() {
        const surface = createTemporaryObject(liquidComponent, test, { animate: false, speed: 2 })
        surface.advance(0.01)
        fuzzyCompare(surface.time, 0.02, 1e-9)
        surface.advance(0.4)
        fuzzyCompare(surface.time, 0.12, 1e-9)
        surface.advance(-1)
        fuzzyCompare(surface.time, 0.12, 1e-9)
    }

    function test_liquidWithoutItsShaderPaintsTheGradientCircleAndStandsStill() {
        if (GraphicsInfo.api !== GraphicsInfo.Software) {
            // A renderer that makes shaders says why this one could not be made.
            ignoreWarning(/Failed to find shader/)
            ignoreWarning(/Failed to deserialize QShader/)
            ignoreWarning(/shader preparation failed/)
        }
        const surface = createTemporaryObject(liquidComponent, test,
                                              { shaderSource: Qt.resolvedUrl("missing_liquid.frag.qsb") })
        const standIn = findChild(surface, "standIn")
        wait(100)
        verify(!surface.shaderReady)
        verify(standIn.visible)
        compare(standIn.width, 0.68 * 60)
        verify(!surface.ticking)
        compare(surface.time, 0)
    }

    function test_liquidRunsOnlyWhileAllowed() {
        if (GraphicsInfo.api === GraphicsInfo.Software)
            skip("the software renderer makes no shaders; KitQuick.X11 runs this on a GPU renderer")
        const surface = createTemporaryObject(liquidComponent, test)
        tryVerify(() => surface.shaderReady, 2000, "the packaged shader is made")
        verify(!findChild(surface, "standIn").visible)
        verify(surface.ticking)
        tryVerify(() => surface.time > 0, 2000)
        SystemMotion.off = true
        verify(!surface.ticking)
        const stopped = surface.time
        wait(100)
        compare(surface.time, stopped)
        SystemMotion.off = false
        surface.animate = false
        verify(!surface.ticking)
        surface.animate = true
        surface.visible = false
        verify(!surface.ticking)
    }

    function test_longSentencesArePlain() {
        let words = []
        for (let i = 0; i < 19; ++i)
            words.push("w" + i)
        const longSentence = createTemporaryObject(wordsComponent, test, { text: words.join(" ") })
        verify(longSentence.plain)
        const shortSentence = createTemporaryObject(wordsComponent, test, { text: "Drop files here" })
        verify(!shortSentence.plain)
        tryVerify(() => shortSentence.plain, 2000)
        // Seen before: plain at once.
        verify(createTemporaryObject(wordsComponent, test, { text: "Drop files here", animate: false }).plain)
    }

    // Each word starts 70 ms after the one before and takes 520 ms; the entrance lasts until the
    // last word is in. Times are given, not waited for.
    function test_wordRevealTiming_data() {
        return [
            { tag: "first word at the start", index: 0, at: 0, progress: 0 },
            { tag: "first word half way", index: 0, at: 260, progress: 0.5 },
            { tag: "second word not yet", index: 1, at: 70, progress: 0 },
            { tag: "third word half way", index: 2, at: 400, progress: 0.5 },
            { tag: "last word in at the end", index: 3, at: 730, progress: 1 },
        ]
    }
    function test_wordRevealTiming(data) {
        const sentence = createTemporaryObject(wordsComponent, test, { text: "where are my photos" })
        compare(sentence.total, 730)
        fuzzyCompare(sentence.wordProgress(data.index, data.at), data.progress, 1e-9)
    }

    function test_pageStackParallax() {
        const stack = createTemporaryObject(stackComponent, test)
        stack.push(pageComponent, { name: "home" })
        const home = stack.currentPage
        stack.push(pageComponent, { name: "folder" })
        compare(stack.depth, 2)
        compare(stack.currentPage.name, "folder")
        tryCompare(stack, "travel", 1)
        // The covered page sits 24 % to the left under the scrim; the new one is in place.
        compare(home.parent.parent.x, -240)
        compare(stack.currentPage.parent.parent.x, 0)
        compare(findChild(home.parent.parent, "scrim").opacity, 0.42)
        stack.pop()
        tryCompare(stack, "depth", 1)
        compare(home.parent.parent.x, 0)
    }

    function test_pageStackWithoutMotionIsInstant() {
        SystemMotion.off = true
        const stack = createTemporaryObject(stackComponent, test)
        stack.push(pageComponent, { name: "home" })
        stack.push(pageComponent, { name: "folder" })
        compare(stack.travel, 1)
        compare(stack.currentPage.parent.parent.x, 0)
        stack.pop()
        compare(stack.depth, 1)
    }

    function test_heroProxyFliesBetweenTheRectangles() {
        const scene = createTemporaryObject(heroScene, test)
        let landed = false
        scene.flight.fly(scene.tile, scene.viewer, 12, 0, 400).then(() => landed = true)
        const proxy = findChild(scene.flight, "heroProxy")
        verify(proxy.visible)
        compare(Qt.rect(proxy.x, proxy.y, proxy.width, proxy.height), Qt.rect(20, 30, 100, 80))
        compare(proxy.radius, 12)
        // The page coming in shows its hero live on the way; the tile it came from is hidden.
        const picture = findChild(scene.flight, "heroPicture")
        compare(picture.sourceItem, scene.viewer)
        verify(picture.live)
        compare(Qt.rect(picture.x, picture.y, picture.width, picture.height), Qt.rect(0, 0, 100, 80))
        compare(scene.tile.opacity, 0)
        tryVerify(() => proxy.x > 20 && proxy.x < 300, 1000)
        tryVerify(() => landed, 2000)
        compare(Qt.rect(proxy.x, proxy.y, proxy.width, proxy.height), Qt.rect(300, 100, 600, 400))
        compare(proxy.radius, 0)
        verify(!proxy.visible)
        compare(scene.tile.opacity, 1)
        compare(scene.viewer.opacity, 1)
    }

    function test_heroFlightWithAnEndGone() {
        const scene = createTemporaryObject(heroScene, test)
        let answer = null
        // Nothing to fly from: no flight, and the other end stays as it was.
        scene.flight.fly(null, scene.viewer, 12, 0, 400).then(value => answer = value)
        tryVerify(() => answer === false, 500)
        verify(!scene.flight.flying)
        compare(scene.viewer.opacity, 1)
        // The tile goes while its picture flies (scrolled away and dropped): the flight lands
        // and shows the viewer again.
        const tile = createTemporaryObject(tileComponent, scene)
        let landed = false
        scene.flight.fly(tile, scene.viewer, 12, 0, 300, null, { popping: true, snapshot: true }).then(() => landed = true)
        compare(scene.viewer.opacity, 0)
        tile.destroy()
        tryVerify(() => landed, 2000)
        verify(!scene.flight.flying)
        verify(!findChild(scene.flight, "heroProxy").visible)
        compare(scene.viewer.opacity, 1)
    }

    function test_heroSnapshotFlightBack_data() {
        return [
            { tag: "small picture at the screen's ratio", width: 600, height: 400, capped: false },
            { tag: "large picture held to four megapixels", width: 4000, height: 2000, capped: true },
        ]
    }
    function test_heroSnapshotFlightBack(data) {
        const scene = createTemporaryObject(heroScene, test)
        scene.viewer.width = data.width
        scene.viewer.height = data.height
        let landed = false
        scene.flight.fly(scene.viewer, scene.tile, 0, 12, 300, null, { snapshot: true, popping: true })
            .then(() => landed = true)
        const picture = findChild(scene.flight, "heroPicture")
        // Popping, the hero of the page that leaves flies, as a still picture.
        compare(picture.sourceItem, scene.viewer)
        verify(!picture.live)
        // The cases run at scale 1 and 2: a small picture takes the screen's ratio.
        const expected = data.capped ? 0.724 : Screen.devicePixelRatio
        fuzzyCompare(picture.textureSize.width / data.width, expected, 0.002)
        compare(scene.tile.opacity, 0)
        tryVerify(() => landed, 2000)
        compare(picture.sourceItem, null)
        compare(scene.tile.opacity, 1)
        compare(scene.viewer.opacity, 1)
    }

    function test_searchShuttleFliesInPlaceOfThePicture() {
        const scene = createTemporaryObject(heroScene, test)
        let landed = false
        const field = createTemporaryObject(searchFieldComponent, test)
        scene.flight.fly(scene.tile, scene.viewer, 40, 24, 400, field.heroShuttle).then(() => landed = true)
        const proxy = findChild(scene.flight, "heroProxy")
        const shuttle = scene.flight.shuttleItem
        verify(shuttle !== null)
        compare(shuttle.parent, proxy)
        compare(Qt.size(shuttle.width, shuttle.height), Qt.size(100, 80))
        // It starts with the quiet outline and the regular size's icon 13 in.
        compare(shuttle.border.color, VelkTheme.colors.hairline)
        compare(findChild(shuttle, "shuttleIcon").x, 13)
        tryVerify(() => scene.flight.t > 0.3 && scene.flight.t < 0.9, 1000)
        verify(!Qt.colorEqual(shuttle.border.color, VelkTheme.colors.hairline))
        tryVerify(() => landed, 2000)
        compare(scene.flight.shuttleItem, null)
    }

    function test_searchShuttleOutlineEndsAtTheStrongerLine() {
        const shuttle = createTemporaryObject(searchShuttle, test, { width: 300, height: 48, t: 1 })
        compare(shuttle.border.color, VelkTheme.colors.line)
        compare(shuttle.radius, 24)
    }
}
