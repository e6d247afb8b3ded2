import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// A browser asking for the web file server: its name and system, its address, the code its
// page shows, and whether it may view or also edit. Answers "allowView", "allowEdit" or "deny";
// the owner cannot swipe it away, it closes by itself when the browser's ask ends.
VelkAskSheet {
    id: browser

    property var sheet: null
    property var words: ({})
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    badge: Component { VelkGlyph { iconText: VelkIcons.language; tint: VelkTheme.colors.accent; size: 52 } }
    title: browser.words.title || ""
    message: browser.words.message || ""
    code: browser.words.code || ""
    codeFrom: browser.words.codeFrom || ""
    access: "read"
    accessLabel: browser.words.accessLabel || ""
    footer: browser.words.footer || ""
    onAllowed: (access) => { if (browser.sheet) browser.sheet.close(access === "edit" ? "allowEdit" : "allowView") }
    onDenied: if (browser.sheet) browser.sheet.close("deny")
    Component.onCompleted: if (browser.attach) browser.handOver(browser.attach, browser.sheet)
}
