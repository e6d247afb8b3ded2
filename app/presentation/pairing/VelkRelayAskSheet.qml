import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// A browser that reaches this device through a paired device. Answers "once", "always" (also
// next time it comes through that device) or "no".
VelkAskSheet {
    id: relay

    property var sheet: null
    property var words: ({})
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    badge: Component { VelkGlyph { iconText: VelkIcons.cloud; tint: VelkTheme.colors.accent; size: 52 } }
    title: relay.words.title || ""
    message: relay.words.message || ""
    offersAlways: true
    always: false
    alwaysLabel: relay.words.alwaysLabel || ""
    footer: relay.words.footer || ""
    onAllowed: (access, always) => { if (relay.sheet) relay.sheet.close(always ? "always" : "once") }
    onDenied: if (relay.sheet) relay.sheet.close("no")
    Component.onCompleted: if (relay.attach) relay.handOver(relay.attach, relay.sheet)
}
