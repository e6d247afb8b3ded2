import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// The pill that says how a device is linked right now: over Wi-Fi, by cable, or over the
// phone's own Wi-Fi. Cable and direct links stand out in the accent colour.
Rectangle {
    id: chip

    property bool cable: false
    property bool direct: false
    property bool compact: false
    readonly property var face: VelkLinks.face(chip.cable, chip.direct)
    readonly property bool special: chip.face.special

    implicitHeight: chip.compact ? 16 : 22
    implicitWidth: content.implicitWidth + 2 * (chip.compact ? 5 : 8)
    height: implicitHeight
    width: implicitWidth
    radius: 99
    color: chip.special ? Qt.alpha(VelkTheme.colors.accent, 0.15) : Qt.alpha(VelkTheme.colors.textSecondary, 0.08)
    border.width: 1
    border.color: chip.special ? Qt.alpha(VelkTheme.colors.accent, 0.4) : VelkTheme.colors.hairline
    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(220) } }
    Behavior on implicitWidth { NumberAnimation { duration: VelkTheme.motion.scaled(220); easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.StaticText
    Accessible.name: chip.face.spoken

    Row {
        id: content
        anchors.centerIn: parent
        spacing: chip.compact ? 3 : 4
        VelkIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: chip.face.kind === "cable" ? VelkIcons.cable : chip.face.kind === "direct" ? VelkIcons.syncAlt : VelkIcons.cloud
            size: chip.compact ? 10 : 12
            color: chip.special ? VelkTheme.colors.accentText : VelkTheme.colors.textSecondary
            Accessible.ignored: true
        }
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.face.label
            role: "meta"
            size: chip.compact ? 10 : 11.5
            weight: Font.Bold
            font.letterSpacing: 0.2
            maximumLineCount: 1
            color: chip.special ? VelkTheme.colors.accentText : VelkTheme.colors.textSecondary
            Accessible.ignored: true
        }
    }

    HoverHandler { id: hover }
    VelkTooltip {
        text: chip.face.tooltip
        shown: hover.hovered
    }
}
