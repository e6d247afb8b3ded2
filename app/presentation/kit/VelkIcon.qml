import QtQuick
import Parvolan.Theme

// One icon of the shipped icon font: `glyph` is one of VelkIcons' characters; `filled` draws its
// filled form (a selected page, an active state). Assistive tools see it as a graphic whose name is
// the glyph, so a check can tell a real icon from a missing one; the control around it carries the
// words a person hears.
Text {
    id: icon
    textFormat: Text.PlainText

    property string glyph: ""
    property real size: 20
    property bool filled: false

    text: icon.glyph
    color: VelkTheme.colors.text
    font.family: icon.filled ? VelkIcons.filledFamily : VelkIcons.family
    font.pixelSize: Math.round(icon.size)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.Graphic
    Accessible.name: icon.glyph
}
