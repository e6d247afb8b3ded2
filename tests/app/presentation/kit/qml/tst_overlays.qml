import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "Overlays"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: frameComponent
        Item {
            property alias host: overlayHost
            VelkOverlayHost { id: overlayHost }
        }
    }
    // A control under the host that has the keyboard before a surface opens.
    Component {
        id: focusFrameComponent
        Item {
            property alias host: overlayHost
            property alias owner: owner
            Item { id: owner; width: 40; height: 40; activeFocusOnTab: true }
            VelkOverlayHost { id: overlayHost }
        }
    }
    Component {
        id: plainContent
        Column {
            property var sheet: null
            VelkButton { objectName: "pick"; text: "Pick"; onClicked: parent.sheet.close("picked") }
        }
    }

    // A page of black text on white under the overlay host, which blurs it behind its glass.
    Component {
        id: textPageComponent
        Item {
            property alias host: overlayHost
            Rectangle {
                id: textPage
                anchors.fill: parent
                color: "white"
                Column {
                    Repeater {
                        model: 40
                        Text { textFormat: Text.PlainText; text: "WWWW MMMM HHHH IIII WWWW MMMM HHHH IIII WWWW MMMM"; font.pixelSize: 20; color: "black" }
                    }
                }
            }
            VelkOverlayHost { id: overlayHost; backdrop: textPage }
        }
    }
    Component {
        id: blankContent
        Item {
            property var sheet: null
            implicitHeight: 260
        }
    }

    property var answer
    property bool settled: false

    function init() {
        failOnWarning(/.*/)
        test.answer = undefined
        test.settled = false
    }
    property var toastLayerBefore: undefined
    function cleanup() {
        SystemMotion.off = false
        if (test.toastLayerBefore !== undefined)
            VelkToasts.hasLayer = test.toastLayerBefore
        test.toastLayerBefore = undefined
    }
    // The toasts a share shows reach the one slot only while a layer is there to show them.
    function withToastLayer() {
        test.toastLayerBefore = VelkToasts.hasLayer
        VelkToasts.hasLayer = true
    }
    function open(width, height) {
        return createTemporaryObject(frameComponent, test, { width: width, height: height || 700 }).host
    }
    function track(promise) {
        promise.then(value => { test.answer = value; test.settled = true })
    }
    function topSurface(host) { return host.topSurface }

    function test_widthChoosesSheetOrPanel_data() {
        return [
            { tag: "599 wide: bottom sheet", width: 599, floating: false, kind: "sheet" },
            { tag: "600 wide: panel", width: 600, floating: false, kind: "panel" },
            { tag: "floating window: panel", width: 320, floating: true, kind: "panel" },
        ]
    }
    function test_widthChoosesSheetOrPanel(data) {
        const host = open(data.width)
        host.floating = data.floating
        track(host.openSheet(plainContent))
        const surface = findChild(host.topSurface, data.kind)
        verify(surface !== null, data.kind)
        mouseClick(findChild(host.topSurface, "pick"))
        tryVerify(() => test.settled)
        compare(test.answer, "picked")
        tryCompare(host, "openCount", 0)
    }

    function test_dismissalYieldsNull_data() {
        return [ { tag: "panel", width: 800 }, { tag: "sheet", width: 400 } ]
    }
    function test_dismissalYieldsNull(data) {
        const host = open(data.width)
        track(host.openSheet(plainContent))
        mouseClick(host, 5, 5)
        tryVerify(() => test.settled)
        compare(test.answer, null)
    }

    // A slow pull by the handle: `steps` moves of 6 px, 25 ms apart, so no fling is read. The
    // points are in the host's terms, since the sheet itself moves with the pull.
    function pullSheet(host, steps) {
        const sheet = findChild(host.topSurface, "sheet")
        const start = sheet.mapToItem(host, 30, 8)
        mousePress(host, start.x, start.y)
        for (let i = 1; i <= steps; ++i)
            mouseMove(host, start.x, start.y + 6 * i, 25)
        wait(60)
        mouseRelease(host, start.x, start.y + 6 * steps, Qt.LeftButton, Qt.NoModifier, 25)
    }
    function test_sheetPulledPastHalfLeavesAndShortPullSettlesBack() {
        const host = open(400)
        track(host.openSheet(plainContent))
        tryCompare(host.topSurface, "progress", 1)
        pullSheet(host, 3)
        tryCompare(host.topSurface, "pull", 0)
        verify(!test.settled)

        const sheet = findChild(host.topSurface, "sheet")
        pullSheet(host, Math.ceil(sheet.height / 6) + 1)
        tryVerify(() => test.settled)
        compare(test.answer, null)
    }
    function test_sheetWithoutDragStaysWhenPulled() {
        const host = open(400)
        track(host.openSheet(plainContent, { enableDrag: false }))
        tryCompare(host.topSurface, "progress", 1)
        const sheet = findChild(host.topSurface, "sheet")
        pullSheet(host, Math.ceil(sheet.height / 6) + 1)
        wait(100)
        verify(!test.settled)
        compare(host.topSurface.pull, 0)
    }

    function test_escClosesPanelUnlessNotDismissible() {
        const host = open(800)
        track(host.openSheet(plainContent, { dismissible: false }))
        keyClick(Qt.Key_Escape)
        mouseClick(host, 5, 5)
        wait(50)
        verify(!test.settled)
        compare(host.openCount, 1)
        host.topSurface.close(null)
        tryVerify(() => test.settled)

        test.settled = false
        track(host.openSheet(plainContent))
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
        compare(test.answer, null)
    }

    // The page's text must not read through a panel or a sheet: inside the surface, away from its
    // edge, the lightness barely varies, whether the glass blurs what is behind (a renderer with
    // shaders) or turns opaque (the software renderer).
    function test_textBehindGlassIsUnreadable_data() {
        return [ { tag: "panel", width: 800, kind: "panel" }, { tag: "sheet", width: 400, kind: "sheet" } ]
    }
    function test_textBehindGlassIsUnreadable(data) {
        // grabImage of Qt 6.4 cuts the window's picture at the item's logical place, which at
        // another scale is somewhere else; the runs at scale 1 and on the GPU renderer cover it.
        if (Screen.devicePixelRatio !== 1)
            skip("grabImage cuts the wrong region at a device pixel ratio of " + Screen.devicePixelRatio)
        const host = createTemporaryObject(textPageComponent, test, { width: data.width, height: 700 }).host
        host.openSheet(blankContent, { dismissible: false })
        tryCompare(host.topSurface, "progress", 1)
        const surface = findChild(host.topSurface, data.kind)
        waitForRendering(surface)
        const image = grabImage(surface)
        const scale = image.width / surface.width
        let lightest = 0
        let darkest = 1
        for (let y = 40; y < surface.height - 40; y += 3) {
            for (let x = 40; x < surface.width - 40; x += 3) {
                const c = image.pixel(Math.floor(x * scale), Math.floor(y * scale))
                const l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
                lightest = Math.max(lightest, l)
                darkest = Math.min(darkest, l)
            }
        }
        verify(lightest - darkest < 0.05, "lightness inside the glass spans " + (lightest - darkest).toFixed(3))
        // Where shaders run the glass blurs and stays translucent, rather than turning opaque.
        compare(findChild(host.topSurface, data.kind + "Glass").frosted, surface.GraphicsInfo.api !== GraphicsInfo.Software)
        host.topSurface.close(null)
        tryCompare(host, "openCount", 0)
    }

    function test_confirmAnswersTrueOrFalseNeverNull() {
        const host = open(800)
        track(host.confirm({ title: "Forget this device?", message: "It must pair again.", confirmLabel: "Forget" }))
        mouseClick(host, 5, 5)
        tryVerify(() => test.settled)
        compare(test.answer, false)

        test.settled = false
        track(host.confirm({ title: "Forget?", confirmLabel: "Forget" }))
        const confirmButton = findChild(host.topSurface, "confirm")
        compare(confirmButton.tone, "danger")
        mouseClick(confirmButton)
        tryVerify(() => test.settled)
        compare(test.answer, true)
    }

    function test_nameSheetSelectsTheStem_data() {
        return [
            { tag: "archive", value: "archive.tar.gz", selected: "archive.tar" },
            { tag: "dot file", value: ".profile", selected: ".profile" },
            { tag: "empty", value: "", selected: "" },
        ]
    }
    function test_nameSheetSelectsTheStem(data) {
        const host = open(800)
        track(host.askName("Rename", data.value))
        const field = findChild(host.topSurface, "nameField")
        compare(field.selectedText, data.selected)
        mouseClick(findChild(host.topSurface, "save"))
        tryVerify(() => test.settled)
        compare(test.answer, data.value)
    }

    function test_nameSheetEnterSavesTypedText() {
        const host = open(800)
        track(host.askName("New folder", ""))
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_Return)
        tryVerify(() => test.settled)
        compare(test.answer, "ab")
    }

    readonly property var entries: [
        { value: "open", label: "Open", icon: "o", shortcut: "Ctrl+O" },
        { value: "grid", label: "Grid", icon: "g", checked: true, shortcut: "Ctrl+1" },
        { value: "locked", label: "Locked", icon: "l", enabled: false },
        { value: "trash", label: "Move to trash", icon: "t", destructive: true, dividerAbove: true },
    ]

    function menuRows(host) {
        const rows = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.objectName === "menuRow")
                    rows.push(child)
                walk(child)
            }
        }
        walk(host.topSurface)
        return rows
    }

    function test_menuKeyboardSkipsDisabledAndAnswersAfterClosing() {
        const host = open(800)
        track(host.openMenu(test.entries, { at: Qt.point(100, 100) }))
        keyClick(Qt.Key_Down)   // Open
        keyClick(Qt.Key_Down)   // Grid
        keyClick(Qt.Key_Down)   // Locked is skipped: Move to trash
        keyClick(Qt.Key_Return)
        // The answer waits for the menu to have left.
        verify(!test.settled)
        tryVerify(() => test.settled)
        compare(test.answer, "trash")
        compare(host.openCount, 0)
    }

    // The keyboard goes back to what had it the moment a surface is answered or dismissed,
    // however that was done, so the page's keys work again without a click, and keys typed while
    // the surface plays its way out reach the page instead of the surface that is leaving.
    function test_keyboardComesBackWhenASurfaceLeaves_data() {
        return [
            { tag: "menu dismissed", menu: true, choose: false },
            { tag: "menu entry chosen", menu: true, choose: true },
            { tag: "panel dismissed", menu: false, choose: false },
            { tag: "panel answered", menu: false, choose: true },
        ]
    }
    function test_keyboardComesBackWhenASurfaceLeaves(data) {
        const frame = createTemporaryObject(focusFrameComponent, test, { width: 800, height: 700 })
        const host = frame.host
        frame.owner.forceActiveFocus()
        track(data.menu ? host.openMenu(test.entries, { at: Qt.point(100, 100) }) : host.openSheet(plainContent))
        verify(!frame.owner.activeFocus)
        if (data.choose && data.menu) {
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
        } else if (data.choose) {
            mouseClick(findChild(host.topSurface, "pick"))
        } else {
            keyClick(Qt.Key_Escape)
        }
        compare(host.openCount, 1)
        verify(host.leaving(host.topSurface), "still on its way out")
        verify(frame.owner.activeFocus, "the keyboard left with the answer")
        tryCompare(host, "openCount", 0)
        verify(frame.owner.activeFocus)
        // The promise settles on a later turn of the event loop than the surface's leaving.
        tryVerify(() => test.settled)
        compare(test.answer, data.choose ? (data.menu ? "open" : "picked") : null)
    }

    // A surface opened by another's answer keeps the keyboard while the first leaves, and hands
    // it back to the page, not to the first surface that is gone, when it leaves in turn.
    function test_aFollowUpSurfaceKeepsTheKeyboardThenReturnsItToThePage_data() {
        return [ { tag: "menu, then a panel", menu: true }, { tag: "panel, then a panel", menu: false } ]
    }
    function test_aFollowUpSurfaceKeepsTheKeyboardThenReturnsItToThePage(data) {
        const frame = createTemporaryObject(focusFrameComponent, test, { width: 800, height: 700 })
        const host = frame.host
        frame.owner.forceActiveFocus()
        const first = data.menu ? host.openMenu(test.entries, { at: Qt.point(100, 100) }) : host.openSheet(plainContent)
        track(first.then(() => host.openSheet(plainContent)))
        if (data.menu) {
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
        } else {
            mouseClick(findChild(host.topSurface, "pick"))
        }
        tryVerify(() => host.openCount === 1 && !host.topSurface.closing && host.topSurface.progress === 1)
        verify(host.inside(test.Window.activeFocusItem, host.topSurface), "the follow-up has the keyboard")
        keyClick(Qt.Key_Escape)
        tryCompare(host, "openCount", 0)
        verify(frame.owner.activeFocus)
    }

    function test_menuDisabledEntryCannotBeChosen() {
        const host = open(800)
        track(host.openMenu(test.entries, { at: Qt.point(100, 100) }))
        tryCompare(host.topSurface, "a", 1)
        const rows = menuRows(host)
        compare(rows.length, 4)
        verify(!rows[2].enabled)
        mouseClick(rows[2])
        wait(50)
        compare(host.openCount, 1)
        // A checked entry shows its check mark in place of its shortcut.
        verify(findChild(rows[1], "rowCheck").visible)
        verify(!findChild(rows[1], "rowEnd").visible)
        verify(!findChild(rows[0], "rowCheck").visible)
        compare(findChild(rows[0], "rowEnd").text, "Ctrl+O")
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
        compare(test.answer, null)
    }

    function test_menuNearTheBottomOpensUpwards() {
        const host = open(800, 700)
        const anchor = Qt.rect(100, 650, 80, 30)
        track(host.openMenu(test.entries, { anchor: anchor }))
        const menu = host.topSurface
        const panel = findChild(menu, "menuPanel")
        compare(panel.y + panel.height, anchor.y - 8)
        compare(panel.x, 100)
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
    }

    function test_menuWithoutAnchorGrowsFromTheCentre() {
        const host = open(800, 700)
        track(host.openMenu(test.entries, {}))
        compare(host.topSurface.origin, Qt.point(400, 350))
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
    }

    function test_narrowMenuIsASheetOfRows() {
        const host = open(400)
        track(host.openMenu(test.entries, { title: "File" }))
        verify(findChild(host.topSurface, "sheet") !== null)
        tryCompare(host.topSurface, "progress", 1)
        const rows = menuRows(host)
        compare(rows.length, 4)
        verify(!rows[2].enabled)
        // Each row rises in its own entrance, in its place, one after another.
        for (let i = 0; i < rows.length; ++i) {
            const entrance = rows[i].parent.parent
            compare(entrance.objectName, "sheetRowEntrance")
            compare(entrance.index, i)
            compare(entrance.distance, 10)
            tryCompare(entrance, "v", 1)
        }
        for (let i = 1; i < rows.length; ++i)
            compare(rows[i].mapToItem(null, 0, 0).y, rows[i - 1].mapToItem(null, 0, rows[i - 1].height).y)
        mouseClick(rows[3])
        tryVerify(() => test.settled)
        compare(test.answer, "trash")
    }

    function test_shareSheet_data() {
        return [
            { tag: "one file, through Parvolan by the caller", paths: ["/home/ana/a.txt"], row: "shareViaParvolan",
              own: true, title: "Share file", answer: "velk", toast: "" },
            { tag: "two files, through Parvolan by the send flow", paths: ["/a", "/b"], row: "shareViaParvolan",
              own: false, title: "Share 2 files", answer: "velk", toast: "" },
            { tag: "copied to the clipboard", paths: ["/a", "/b", "/c"], row: "shareByCopy",
              own: false, title: "Share 3 files", answer: "copy", toast: "Copied. Paste into any app." },
            { tag: "a path the clipboard refuses", paths: ["not/absolute"], row: "shareByCopy",
              own: false, title: "Share file", answer: null, toast: "Could not share this file. Please try again." },
            { tag: "the caller's send fails", paths: ["/a"], row: "shareViaParvolan",
              own: "throws", title: "Share file", answer: null, toast: "Could not share this file. Please try again." },
        ]
    }
    function test_shareSheet(data) {
        withToastLayer()
        const host = open(800)
        let sentByCaller = null
        let sentByFlow = null
        host.sendAsked.connect(paths => sentByFlow = paths)
        const send = data.own === "throws" ? (() => { throw new Error("no device") })
            : data.own ? (paths => { sentByCaller = paths }) : undefined
        const before = VelkToasts.serial
        track(host.share(data.paths, send))
        compare(host.topSurface.body.title, data.title)
        // Chosen as a person would: once the sheet is there to see, not before its first frame.
        tryCompare(host.topSurface, "progress", 1)
        mouseClick(findChild(host.topSurface, data.row))
        tryVerify(() => test.settled)
        compare(test.answer, data.answer)
        if (data.own === true)
            compare(sentByCaller, data.paths)
        else if (data.answer === "velk")
            compare(sentByFlow, data.paths)
        if (data.toast === "") {
            compare(VelkToasts.serial, before)
        } else {
            compare(VelkToasts.message, data.toast)
            compare(VelkToasts.tone, data.answer ? VelkToasts.Success : VelkToasts.Danger)
        }
    }

    function test_shareSheetDismissedDoesNothing() {
        withToastLayer()
        const host = open(400)
        const before = VelkToasts.serial
        track(host.share(["/a"]))
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
        compare(test.answer, null)
        compare(VelkToasts.serial, before)
    }

    Component {
        id: stackWithBar
        VelkPageStack {
            width: 800
            height: 600
            observedByChrome: true
        }
    }
    Component {
        id: barPage
        Item {
            readonly property alias bar: pageBar
            VelkBottomBar { id: pageBar; width: 200; height: 72; offset: 8 }
        }
    }
    Component { id: plainPage; Item {} }
    Component { id: cleanPage; Item { VelkHideFloatingChrome {} } }
    // A page holding a stack of its own, as a tab does; the bar sits on the inner page.
    Component {
        id: tabPage
        Item {
            readonly property alias inner: innerStack
            VelkPageStack { id: innerStack; anchors.fill: parent }
        }
    }

    function test_bottomChromeFollowsPagesAndModals() {
        const host = open(800)
        const stack = createTemporaryObject(stackWithBar, test)
        const page = stack.push(barPage)
        compare(page.bar.route, page.parent.parent.parent)
        tryCompare(VelkBottomChrome, "inset", 80)
        verify(!VelkBottomChrome.hidden)
        track(host.openSheet(plainContent))
        tryCompare(VelkBottomChrome, "hidden", true)
        keyClick(Qt.Key_Escape)
        tryVerify(() => test.settled)
        tryCompare(VelkBottomChrome, "hidden", false)
        tryCompare(VelkBottomChrome, "inset", 80)
        // An ordinary page above shows its own reports (none); popping it shows the bar's again.
        stack.push(plainPage)
        tryCompare(VelkBottomChrome, "inset", 0)
        stack.pop()
        tryCompare(VelkBottomChrome, "inset", 80)
        page.bar.reserve = false
        tryCompare(VelkBottomChrome, "inset", 0)
        page.bar.reserve = true
        tryCompare(VelkBottomChrome, "inset", 80)
        // A bar on a page not shown (an inactive tab) contributes nothing.
        page.visible = false
        tryCompare(VelkBottomChrome, "inset", 0)
    }

    function test_bottomChromeHidesForACleanScreenUntilCovered() {
        SystemMotion.off = true
        const stack = createTemporaryObject(stackWithBar, test)
        stack.push(plainPage)
        stack.push(cleanPage)
        tryCompare(VelkBottomChrome, "hidden", true)
        stack.push(plainPage)
        tryCompare(VelkBottomChrome, "hidden", false)
        stack.pop()
        tryCompare(VelkBottomChrome, "hidden", true)
        stack.pop()
        tryCompare(VelkBottomChrome, "hidden", false)
    }

    function test_bottomBarInANestedStackReportsAgainstTheOuterPage() {
        SystemMotion.off = true
        const stack = createTemporaryObject(stackWithBar, test)
        const tab = stack.push(tabPage)
        const inner = tab.inner.push(barPage)
        const outerRoute = tab.parent.parent.parent
        compare(inner.bar.route, outerRoute)
        compare(VelkBottomChrome.top(), outerRoute)
        tryCompare(VelkBottomChrome, "inset", 80)
        // Pages of the inner stack are not screens of the chrome.
        tab.inner.push(plainPage)
        compare(VelkBottomChrome.top(), outerRoute)
    }
}
