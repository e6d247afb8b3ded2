import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// One switch row of the uses card; the whole row flips the switch.
Item {
    id: row

    property string iconText: ""
    property string title: ""
    property string detail: ""
    property bool on: false
    signal edited(bool value)

    implicitHeight: line.implicitHeight + 20
    Accessible.ignored: true

    MouseArea {
        anchors.fill: parent
        enabled: row.enabled
        onClicked: row.edited(!row.on)
    }
    Row {
        id: line
        x: 14
        y: 10
        width: row.width - 22
        spacing: 12
        VelkGlyph {
            anchors.verticalCenter: parent.verticalCenter
            size: 34
            iconText: row.iconText
            tint: row.on ? VelkTheme.colors.accent : VelkTheme.colors.textSecondary
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 34 - 46 - 32
            spacing: 1
            VelkText { width: parent.width; text: row.title; textFormat: Text.PlainText; role: "label"; size: 14.5; weight: Font.Medium }
            VelkText {
                width: parent.width
                text: row.detail
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.WordWrap
                maximumLineCount: 2
            }
        }
        VelkSwitch {
            anchors.verticalCenter: parent.verticalCenter
            objectName: "switch"
            checked: row.on
            enabled: row.enabled
            Accessible.name: row.title
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => row.on)
                row.edited(wanted)
            }
        }
    }
}
