import QtQuick
import Parvolan.Theme

// A small tinted pill with a label; `pulse` puts a breathing dot before it, `upper` uses the
// upper-case eyebrow style.
Rectangle {
    id: badge

    property string label: ""
    property color tint: VelkTheme.colors.accentText
    property string iconText: ""
    property bool pulse: false
    property bool upper: false

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Qt.alpha(badge.tint, 0.15)
    border.width: 1
    border.color: Qt.alpha(badge.tint, 0.4)
    Accessible.role: Accessible.StaticText
    Accessible.name: badge.label

    Row {
        id: row
        anchors.centerIn: parent
        spacing: badge.pulse ? 7 : 6
        VelkPulseDot {
            visible: badge.pulse
            tint: badge.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        VelkIcon {
            visible: !badge.pulse && badge.iconText !== ""
            glyph: badge.iconText
            size: 13
            color: badge.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        VelkText {
            text: badge.upper ? badge.label.toUpperCase() : badge.label
            role: badge.upper ? "eyebrow" : "label"
            size: badge.upper ? 0 : 12.5
            weight: badge.upper ? 600 : 700
            color: badge.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
