import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// The badge reaches the sheet's words from inside its component; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// A device wants to see and work this computer's screen. Allow answers "once", or "always" with
// the switch on (the only answer the engine keeps, across restarts); Don't allow, a sheet sent
// away and a question left unanswered are a no.
VelkAskSheet {
    id: screen

    property var sheet: null
    // "kind" ("screen"), "text" (the question) and "device" (the asking device's name).
    property var words: ({})
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    objectName: "screenAskSheet"
    badge: Component {
        VelkGlyph {
            iconText: VelkIcons.computer
            tint: VelkTheme.colors.accent
            size: 52
        }
    }
    title: (screen.words.device || "") + " wants to see and work your screen"
    message: "It sees this computer's screen live and can click, scroll and type on it. You can stop it any time in Parvolan."
    offersAlways: true
    always: false
    alwaysLabel: "It opens your screen without asking Parvolan first"
    onAllowed: (access, always) => { if (screen.sheet) screen.sheet.close(always ? "always" : "once") }
    onDenied: if (screen.sheet) screen.sheet.close("no")
    Component.onCompleted: if (screen.attach) screen.handOver(screen.attach, screen.sheet)
}
