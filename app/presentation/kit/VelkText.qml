import QtQuick
import Parvolan.Theme

// Text in one of the kit's styles: `role` names the style ("body", "label", "eyebrow" …);
// `size` and `weight` override the style's own when above zero.
Text {
    id: text

    property string role: "body"
    property real size: 0
    property int weight: 0
    readonly property var textStyle: VelkTheme.type.style(text.role, text.color)

    color: VelkTheme.colors.text
    font.family: text.textStyle.family
    font.pixelSize: Math.round(text.size > 0 ? text.size : text.textStyle.size)
    font.weight: text.weight > 0 ? text.weight : text.textStyle.weight
    font.letterSpacing: text.textStyle.letterSpacing
    elide: Text.ElideRight
    maximumLineCount: 1
}
