import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Drawn over a device's folder while files from this computer are held over it: says where a
// drop sends them.
Item {
    id: veil

    // Where the files go: the device at its root, else the folder's name.
    property string name: ""

    objectName: "remoteDropVeil"

    Rectangle {
        anchors.fill: parent
        anchors.margins: 12
        radius: 20
        color: Qt.alpha(VelkTheme.colors.accent, 0.07)
        border.width: 1.6
        border.color: VelkTheme.colors.accent

        Rectangle {
            anchors.centerIn: parent
            width: pill.implicitWidth + 32
            height: pill.implicitHeight + 20
            radius: height / 2
            color: VelkTheme.colors.surfaceRaised
            Row {
                id: pill
                anchors.centerIn: parent
                spacing: 8
                VelkIcon { anchors.verticalCenter: parent.verticalCenter; glyph: VelkIcons.upload; size: 18 }
                VelkText {
                    objectName: "remoteDropWords"
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    textFormat: Text.PlainText
                    text: qsTr("Drop to upload to %1").arg(veil.name)
                }
            }
        }
    }
}
