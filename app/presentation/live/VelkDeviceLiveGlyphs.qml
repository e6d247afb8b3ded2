import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// Delegates here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// A row of small icons of what is live with a device: each ability that runs or starts, then a
// share mark for each thing this computer lends it. Takes no room when nothing is live.
Row {
    id: glyphs

    property string fingerprint: ""
    property string kind: "phone"
    property real size: 14

    VelkDeviceLive {
        id: live
        fingerprint: glyphs.fingerprint
        kind: glyphs.kind
    }
    // Read as script lists: the model hands them over as variant lists.
    readonly property var abilities: live.abilities
    readonly property var lends: live.lends
    readonly property var running: glyphs.abilities.filter(entry => entry.on || entry.busy)
    readonly property bool empty: glyphs.running.length === 0 && glyphs.lends.length === 0

    objectName: "deviceLiveGlyphs"
    visible: !glyphs.empty
    spacing: 4
    // What a screen reader says of the row: "Screen on, Pixel 8 sees the camera".
    readonly property string spokenName: glyphs.running.map(entry => entry.label + qsTr(" on"))
                                                  .concat(glyphs.lends.map(lend => lend.text)).join(", ")
    Accessible.role: Accessible.StaticText
    Accessible.name: glyphs.spokenName

    Repeater {
        model: glyphs.running
        delegate: VelkIcon {
            id: glyph
            required property var modelData
            VelkTone { id: glyphTone; name: glyph.modelData.tone }
            objectName: "liveGlyph:" + glyph.modelData.ability
            glyph: VelkIcons[glyph.modelData.icon] || ""
            Accessible.ignored: true
            size: glyphs.size
            color: glyph.modelData.on ? glyphTone.first : VelkTheme.colors.textSecondary
        }
    }
    Repeater {
        model: glyphs.lends
        delegate: VelkIcon {
            id: lendGlyph
            required property var modelData
            VelkTone { id: lendTone; name: lendGlyph.modelData.tone }
            objectName: "liveLendGlyph"
            glyph: VelkIcons.share
            Accessible.ignored: true
            size: glyphs.size
            color: lendTone.first
        }
    }
}
