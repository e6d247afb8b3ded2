import QtQuick
import Parvolan.Theme

// The rubber band: a pale wash of the accent with a fine border; it takes no pointer events.
Rectangle {
    color: Qt.alpha(VelkTheme.colors.accent, 0.12)
    border.width: 1
    border.color: Qt.alpha(VelkTheme.colors.accent, 0.75)
    radius: 3
}
