import QtQuick
import QtTest
import Parvolan.Screen

// The live pages' link row and round button: the switch shows what the row says (on while busy
// too) and asks for the other state without flipping itself, the status line fades from the old
// text to the new, and a round button without an action dims its content, not its fill.
TestCase {
    id: test
    name: "LiveControls"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component { id: rowComponent; VelkLinkRow { width: 420; iconText: "x"; title: "Pixel's camera  →  Other apps" } }
    Component { id: buttonComponent; VelkCameraButton { size: 42; iconText: "x"; tooltip: "Close" } }
    Component { id: spy; SignalSpy {} }

    function init() { failOnWarning(/.*/) }

    function test_theSwitchAsksAndShowsWhatTheRowSays_data() {
        return [
            { tag: "off", on: false, busy: false, shown: false, asks: true },
            { tag: "on", on: true, busy: false, shown: true, asks: false },
            { tag: "busy", on: false, busy: true, shown: true, asks: false },
        ]
    }
    function test_theSwitchAsksAndShowsWhatTheRowSays(data) {
        const row = createTemporaryObject(rowComponent, test, { on: data.on, busy: data.busy, status: "Off" })
        const asked = createTemporaryObject(spy, test, { target: row, signalName: "changeRequested" })
        compare(row.toggle.checked, data.shown)
        mouseClick(row.toggle)
        compare(asked.count, 1)
        compare(asked.signalArguments[0][0], data.asks)
        // Nothing changed the row: the switch stands where it stood.
        compare(row.toggle.checked, data.shown)
        row.on = !data.shown
        row.busy = false
        compare(row.toggle.checked, !data.shown)
    }

    function test_aRowWithoutItsActionCannotBeFlipped() {
        const row = createTemporaryObject(rowComponent, test, { switchable: false })
        const asked = createTemporaryObject(spy, test, { target: row, signalName: "changeRequested" })
        mouseClick(row.toggle)
        compare(asked.count, 0)
    }

    function test_theStatusLineFadesFromTheOldTextToTheNew() {
        const row = createTemporaryObject(rowComponent, test, { status: "Off" })
        const shown = findChild(row, "linkRowStatus")
        row.status = "Starting"
        compare(shown.text, "Starting")
        verify(shown.opacity < 1)
        tryCompare(shown, "opacity", 1, 2000)
    }

    function test_aButtonWithoutItsActionDimsItsContent() {
        const button = createTemporaryObject(buttonComponent, test, { actionable: false })
        compare(button.opacity, 1)
        verify(!button.enabled)
        fuzzyCompare(button.ink.a, 0.4, 0.01)
        button.actionable = true
        fuzzyCompare(button.ink.a, 1, 0.01)
        button.active = true
        compare(button.ink, Qt.color("black"))
    }
}
