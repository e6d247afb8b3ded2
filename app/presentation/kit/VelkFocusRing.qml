import QtQuick
import Parvolan.Theme

// The keyboard focus mark: an accent outline just outside its parent while `shown`.
Rectangle {
    id: ring

    property bool shown: false
    property real radius_: 999

    anchors.fill: parent
    anchors.margins: -3
    radius: ring.radius_ === 999 ? height / 2 : ring.radius_ + 3
    color: "transparent"
    border.width: 2
    border.color: VelkTheme.colors.accentText
    visible: ring.shown
}
