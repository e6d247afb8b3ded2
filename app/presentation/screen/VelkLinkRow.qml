import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// A link to another device with its switch: the glyph of what is linked (in the accent while on,
// in the warning colour when something needs a look), the title, a status line that cross-fades
// when it changes (a spinner before it while busy), and the switch, on while on or busy.
Item {
    id: row

    property string iconText: ""
    property string title: ""
    property string status: ""
    property color statusColor: VelkTheme.colors.textSecondary
    // The title's colour: the theme's text, unless the row lies on a dark picture.
    property color textColor: VelkTheme.colors.text
    property bool on: false
    property bool busy: false
    property bool warn: false
    // Without it the switch is shown but cannot be flipped.
    property bool switchable: true
    readonly property alias toggle: toggle
    // The status shown before the last change, fading out.
    property string previous: ""
    signal changeRequested(bool on)

    implicitWidth: 360
    implicitHeight: Math.max(glyph.height, column.implicitHeight, toggle.implicitHeight)

    VelkGlyph {
        id: glyph
        anchors.verticalCenter: parent.verticalCenter
        size: 36
        iconText: row.iconText
        tint: row.on ? VelkTheme.colors.accent : row.warn ? VelkTheme.colors.warning : "transparent"
    }

    Column {
        id: column
        anchors.left: glyph.right
        anchors.leftMargin: 12
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        VelkText {
            objectName: "linkRowTitle"
            width: column.width
            role: "label"
            size: 14.5
            weight: Font.Medium
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            color: row.textColor
            text: row.title
        }
        Item {
            width: column.width
            height: Math.max(shown.implicitHeight, leaving.implicitHeight)
            Row {
                id: line
                width: parent.width
                spacing: row.busy ? 6 : 0
                VelkSpinner {
                    visible: row.busy
                    running: row.busy
                    anchors.verticalCenter: parent.verticalCenter
                    size: 12
                    color: row.statusColor
                }
                Item {
                    width: line.width - (row.busy ? 18 : 0)
                    height: Math.max(shown.implicitHeight, leaving.implicitHeight)
                    // The text that goes fades out as the new one fades in over it.
                    VelkText {
                        id: leaving
                        width: parent.width
                        role: shown.role
                        size: shown.size
                        weight: shown.weight
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        color: row.statusColor
                        opacity: 0
                    }
                    VelkText {
                        id: shown
                        objectName: "linkRowStatus"
                        width: parent.width
                        role: row.busy || row.on ? "meta" : "bodySmall"
                        size: row.busy || row.on ? 12.5 : 0
                        weight: row.busy || row.on ? Font.Medium : 0
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        color: row.statusColor
                        text: row.status
                    }
                }
            }
        }
    }

    VelkSwitch {
        id: toggle
        objectName: "linkRowSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        enabled: row.switchable
        checked: row.on || row.busy
        Accessible.name: row.title
        onToggled: {
            const wanted = toggle.checked
            // The switch shows what the row says, never its own flip: the owner of the row answers.
            toggle.checked = Qt.binding(() => row.on || row.busy)
            row.changeRequested(wanted)
        }
    }

    onStatusChanged: fade.restart()
    Component.onCompleted: row.previous = row.status

    ParallelAnimation {
        id: fade
        onStarted: {
            leaving.text = row.previous
            row.previous = row.status
        }
        NumberAnimation { target: shown; property: "opacity"; from: 0; to: 1; duration: VelkTheme.motion.scaled(180) }
        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: VelkTheme.motion.scaled(180) }
    }
}
