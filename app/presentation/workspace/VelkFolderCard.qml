import QtQuick
import Parvolan.Theme

// The card of a folder's tile on this computer's pages (a folder or one of the user's places):
// the folder's own colour, softened toward the page, while it shows only its art; the raised
// surface once pictures from inside it fan over the art, so the pictures carry the colour.
Rectangle {
    id: card

    property color tone: "#FFDE8C"
    property bool showsFaces: false
    property bool selected: false
    property bool hovered: false
    readonly property color base: card.showsFaces ? VelkTheme.colors.surfaceRaised
        : VelkTheme.colors.isDark ? Qt.tint(card.tone, Qt.alpha(VelkTheme.colors.surface, 0.86))
        : Qt.tint(card.tone, Qt.rgba(1, 1, 1, 0.62))

    radius: 18
    color: card.selected ? Qt.tint(card.base, Qt.alpha(VelkTheme.colors.accent, 0.14))
         : card.hovered ? Qt.tint(card.base, Qt.alpha(VelkTheme.colors.text, 0.035)) : card.base
    border.width: card.selected ? 1.6 : 1
    border.color: card.selected ? VelkTheme.colors.accent
                : VelkTheme.colors.isDark ? VelkTheme.colors.hairline : Qt.rgba(1, 1, 1, 0.7)
    Behavior on color {
        ColorAnimation {
            duration: VelkTheme.motion.scaled(180)
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
    }
}
