import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// Browser sharing at a glance: the signal glyph (lit while browsers can reach this computer),
// what sharing is doing now, and its switch, or a spinner while it starts or stops. A tap on
// the row turns sharing on, or, while it runs with an address, opens its details.
VelkCard {
    id: row

    property bool on: false
    property bool busy: false
    property bool live: false
    property string status: ""
    signal switched(bool on)
    signal open()

    leftPadding: 16
    topPadding: 10
    rightPadding: 10
    bottomPadding: 10
    tappable: true
    Accessible.name: qsTr("Share in a browser") + ", " + row.status
    onClicked: {
        if (row.busy)
            return
        if (row.on) {
            if (row.live)
                row.open()
        } else {
            row.switched(true)
        }
    }

    Item {
        width: row.availableWidth
        height: Math.max(44, texts.implicitHeight)

        Item {
            id: glyph
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                objectName: "sharingLive"
                anchors.fill: parent
                radius: 20
                opacity: row.live ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: VelkTheme.colors.signal.start }
                    GradientStop { position: 1; color: VelkTheme.colors.signal.end }
                }
                VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.language; size: 20; color: "white" }
            }
            VelkGlyph {
                size: 40
                opacity: row.live ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
                iconText: VelkIcons.language
            }
        }

        Column {
            id: texts
            x: 40 + 14
            width: parent.width - x - 6 - 52
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                width: parent.width
                text: qsTr("Share in a browser")
                role: "label"
                size: 15
                weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
                color: VelkTheme.colors.text
            }
            VelkText {
                objectName: "sharingStatus"
                width: parent.width
                text: row.status
                textFormat: Text.PlainText
                role: row.live ? "meta" : "bodySmall"
                size: row.live ? 13 : 0
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: row.live ? VelkTheme.colors.accentText : VelkTheme.colors.textSecondary
            }
        }

        Item {
            width: 52
            height: parent.height
            anchors.right: parent.right
            VelkSpinner {
                anchors.centerIn: parent
                visible: row.busy
                running: row.busy && !VelkTheme.motion.animationsDisabled
                size: 22
            }
            VelkSwitch {
                id: toggle
                objectName: "sharingSwitch"
                anchors.centerIn: parent
                visible: !row.busy
                checked: row.on
                Accessible.name: qsTr("Share in a browser")
                // The switch shows the state sharing is in; a flip only asks for the other.
                onToggled: {
                    const wanted = toggle.checked
                    toggle.checked = Qt.binding(() => row.on)
                    row.switched(wanted)
                }
            }
        }
    }
}
