import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// A device asking to connect: a known device is named as such, a new one shows the code to
// compare; the owner chooses what it may use and, when it can be remembered, whether to
// always allow it. Answers { access, always, uses }; Don't allow answers nothing.
VelkAskSheet {
    id: connect

    property var sheet: null
    property var words: ({})
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    badge: Component { VelkGlyph { iconText: VelkIcons.devices; tint: VelkTheme.colors.accent; size: 52 } }
    tag: connect.words.tag || ""
    title: connect.words.title || ""
    message: connect.words.message || ""
    code: connect.words.code || ""
    codeFrom: connect.words.codeFrom || ""
    access: "read"
    offersAlways: connect.words.offersAlways === true
    always: connect.words.offersAlways === true
    footer: connect.words.footer || ""
    uses: ["sound", "camera", "files"]
    // Only what the device may already use here starts on: a new device gets nothing unasked.
    usesOn: connect.words.usesOn || []
    usesName: connect.words.usesName || ""
    onAllowed: (access, always, uses) => {
        if (connect.sheet)
            connect.sheet.close({ access: access === "" ? "read" : access, always: always, uses: uses })
    }
    onDenied: if (connect.sheet) connect.sheet.close(null)
    Component.onCompleted: if (connect.attach) connect.handOver(connect.attach, connect.sheet)
}
