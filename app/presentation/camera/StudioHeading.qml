import QtQuick
import Parvolan.Kit

// A section heading of a studio tab.
VelkText {
    topPadding: 10
    bottomPadding: 4
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 0.8
    size: 11
    weight: Font.DemiBold
    color: Qt.rgba(1, 1, 1, 0.5)
}
