import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

TestCase {
    id: test
    name: "SearchAndTabs"
    width: 900
    height: 600
    visible: true
    when: windowShown

    Component {
        id: panelWithSearch
        FocusScope {
            property alias field: search
            property int escapes: 0
            width: 400
            height: 100
            focus: true
            Keys.onEscapePressed: escapes++
            VelkSearchField { id: search; hint: "Search or ask"; width: 300; focus: true }
        }
    }
    Component {
        id: tabsComponent
        VelkUnderlineTabs {
            id: row
            width: 800
            tabs: [
                { value: "all", label: "All files" }, { value: "photos", label: "Photos" },
                { value: "videos", label: "Videos" }, { value: "docs", label: "Documents" },
                { value: "music", label: "Music and podcasts" }, { value: "apps", label: "Applications and tools" },
            ]
            value: "all"
            onPicked: value => row.value = value
        }
    }
    Component { id: spy; SignalSpy {} }

    function init() { failOnWarning(/.*/) }

    function test_escClearsThenTravelsOn() {
        const panel = createTemporaryObject(panelWithSearch, test)
        const field = panel.field
        const edits = createTemporaryObject(spy, test, { target: field, signalName: "edited" })
        field.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(field.text, "hi")
        verify(field.hasText)
        keyClick(Qt.Key_Escape)
        compare(field.text, "")
        compare(edits.signalArguments[edits.count - 1][0], "")
        compare(panel.escapes, 0)
        // The second Esc reaches the enclosing panel.
        keyClick(Qt.Key_Escape)
        compare(panel.escapes, 1)
    }

    function test_clearButtonFollowsText() {
        const panel = createTemporaryObject(panelWithSearch, test)
        const field = panel.field
        const clear = findChild(field, "clearButton")
        const input = findChild(field, "searchInput")
        const textX = input.x
        verify(!clear.visible)
        field.forceActiveFocus()
        keyClick(Qt.Key_A)
        tryCompare(clear, "opacity", 1)
        compare(input.x, textX)  // the text does not jump
        mouseClick(clear)
        compare(field.text, "")
        tryCompare(clear, "visible", false)
    }

    function test_outlineStrongerWhenFocusedOrHero() {
        const panel = createTemporaryObject(panelWithSearch, test)
        const field = panel.field
        const outline = findChild(field, "outline")
        panel.forceActiveFocus()
        field.input.focus = false
        tryCompare(outline.border, "color", VelkTheme.colors.hairline)
        field.outlined = true
        tryCompare(outline.border, "color", VelkTheme.colors.line)
    }

    function test_searchSizes() {
        const panel = createTemporaryObject(panelWithSearch, test)
        compare(panel.field.height, 48)
        panel.field.compact = true
        compare(panel.field.height, 36)
    }

    function test_unknownValueUnderlinesFirstTab() {
        const tabs = createTemporaryObject(tabsComponent, test, { value: "nothing" })
        compare(tabs.chosen, 0)
        const line = findChild(tabs, "underline")
        compare(line.x, tabs.rects[0].x)
    }

    function test_travelTimesAndStaysInside() {
        const tabs = createTemporaryObject(tabsComponent, test)
        tabs.value = "photos"
        const near = travelDuration(tabs)
        verify(near >= 270 && near <= 300, near)
        tryCompare(tabs, "travel", 1)
        tabs.value = "apps"
        compare(travelDuration(tabs), 390)
        // Mid-flight the underline never leaves the content.
        for (let i = 0; i < 10; ++i) {
            verify(tabs.underline.x >= 0)
            verify(tabs.underline.x + tabs.underline.width <= tabs.contentWidth + 0.001)
            wait(30)
        }
        tryCompare(tabs, "travel", 1)
        compare(tabs.underline, tabs.rects[5])
    }

    function travelDuration(tabs) { return tabs.travelMs }

    function test_interruptedMoveStartsFromWhereTheUnderlineIs() {
        const tabs = createTemporaryObject(tabsComponent, test)
        tabs.value = "apps"
        wait(120)
        const now = tabs.underline
        tabs.value = "photos"
        compare(tabs.start, now)
        compare(tabs.end, tabs.rects[1])
    }

    function test_keyboardAndTapPick() {
        const tabs = createTemporaryObject(tabsComponent, test)
        tabs.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(tabs.value, "photos")
        keyClick(Qt.Key_Left)
        compare(tabs.value, "all")
    }

    function test_aRowLaidOutLateStartsAtItsFirstTab() {
        // A row whose width is worked out from its parent's can be zero or less until layout.
        const tabs = createTemporaryObject(tabsComponent, test, { width: -40 })
        tabs.width = tabs.implicitWidth
        wait(400)
        compare(tabs.contentX, 0)
    }

    function test_narrowRowKeepsChosenTabInView() {
        const tabs = createTemporaryObject(tabsComponent, test, { width: 200 })
        tabs.value = "apps"
        tryVerify(() => tabs.contentX > 0)
        tryCompare(tabs, "contentX", tabs.contentWidth - tabs.width)
    }
}
