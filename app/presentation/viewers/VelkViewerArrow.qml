import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A round previous or next button at the viewer's side; hidden ones fade and take no clicks.
Rectangle {
    id: arrow

    property bool shown: true
    property string iconText: ""
    property string tooltip: ""
    signal clicked()

    width: 44
    height: 44
    radius: 22
    color: Qt.rgba(VelkTheme.colors.surfaceRaised.r, VelkTheme.colors.surfaceRaised.g, VelkTheme.colors.surfaceRaised.b, 0.92)
    border.width: 1
    border.color: VelkTheme.colors.hairline
    opacity: arrow.shown ? 1 : 0
    visible: opacity > 0
    enabled: arrow.shown
    Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }

    VelkIconButton {
        anchors.centerIn: parent
        size: 42
        iconSize: 24
        iconText: arrow.iconText
        tooltip: arrow.tooltip
        onClicked: arrow.clicked()
    }
}
