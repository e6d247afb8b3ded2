import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// Something this computer lends a device, with the button that takes it back.
Rectangle {
    id: card

    property string text: ""
    property string tone: "sound"
    // The live level of what it lends, 0 to 1; the bars keep moving a little at 0.
    property real level: 0
    signal stop()

    objectName: "lendCard"
    implicitHeight: Math.max(line.implicitHeight, stopButton.implicitHeight) + 12
    radius: 20
    color: VelkTheme.colors.surface
    border.width: 1
    border.color: VelkTheme.colors.hairline

    Row {
        id: line
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: card.width - 14 - 6
        spacing: 10
        VelkSoundBars {
            anchors.verticalCenter: parent.verticalCenter
            objectName: "lendCardBars"
            size: 16
            tone: card.tone
            level: card.level
        }
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 26 - stopButton.width - 10
            role: "body"
            size: 13.5
            elide: Text.ElideRight
            text: card.text
        }
        VelkButton {
            id: stopButton
            anchors.verticalCenter: parent.verticalCenter
            compact: true
            tone: "ghost"
            text: qsTr("Stop")
            onClicked: card.stop()
        }
    }
}
