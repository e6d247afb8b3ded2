import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// The badge reaches the sheet's words from inside its component; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// A device wants this computer's microphone, its sound or its speaker. Allow answers "once",
// or "always" with the switch on (the only answer the engine keeps); Don't allow, a sheet sent
// away and a question left unanswered are a no.
VelkAskSheet {
    id: sound

    property var sheet: null
    // "what" ("mic", "sound" or "speaker"), "text" (the question) and "device" (its name).
    property var words: ({})
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    badge: Component {
        VelkGlyph {
            iconText: sound.words.what === "mic" ? VelkIcons.mic : VelkIcons.volumeUp
            tint: sound.words.what === "mic" ? VelkTheme.colors.warning : VelkTheme.colors.accent
            size: 52
        }
    }
    title: sound.words.text || ""
    offersAlways: true
    always: false
    alwaysLabel: "Also next time " + (sound.words.device || "") + " asks"
    onAllowed: (access, always) => { if (sound.sheet) sound.sheet.close(always ? "always" : "once") }
    onDenied: if (sound.sheet) sound.sheet.close("no")
    Component.onCompleted: if (sound.attach) sound.handOver(sound.attach, sound.sheet)
}
