import QtQuick
import Parvolan.Theme

// Text in one of the kit's styles: `role` names the style ("body", "label", "eyebrow" …);
// `size` and `weight` override the style's own when above zero.
Text {
    id: text
    // Plain unless a caller says otherwise: names of devices, files and browsers pass through
    // here, and Qt's default would draw a name holding a tag as markup (an `<img>` fetches).
    textFormat: Text.PlainText

    property string role: "body"
    property real size: 0
    property int weight: 0
    // Figures of equal width, for numbers that change while they are read.
    property bool tabular: text.textStyle.tabular
    readonly property var textStyle: VelkTheme.type.style(text.role, text.color)

    color: VelkTheme.colors.text
    font.family: text.tabular ? VelkTheme.type.tabularFamily : text.textStyle.family
    font.pixelSize: Math.round(text.size > 0 ? text.size : text.textStyle.size)
    font.weight: text.weight > 0 ? text.weight : text.textStyle.weight
    font.letterSpacing: text.textStyle.letterSpacing
    elide: Text.ElideRight
    maximumLineCount: 1
}
