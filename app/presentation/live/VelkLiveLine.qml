import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// One line naming every device with something live, and "Stop all". Takes no room when
// nothing is live.
Item {
    id: line

    VelkLiveLineModel { id: lineModel }
    readonly property bool shown: lineModel.names.length > 0

    objectName: "liveLine"
    visible: line.shown
    implicitHeight: line.shown ? card.implicitHeight : 0
    clip: true
    Behavior on implicitHeight {
        enabled: !VelkTheme.motion.animationsDisabled
        NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    Rectangle {
        id: card
        objectName: "liveLineCard"
        anchors.bottom: parent.bottom
        width: line.width
        implicitHeight: Math.max(words.implicitHeight, stopAll.implicitHeight) + 8
        radius: 20
        color: VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.hairline
        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: card.width - 12 - 4
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: VelkTheme.colors.accent
            }
            VelkText {
                id: words
                objectName: "liveLineText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 16 - stopAll.width - 16
                size: 13
                elide: Text.ElideRight
                text: lineModel.text
            }
            VelkButton {
                id: stopAll
                objectName: "liveLineStopAll"
                anchors.verticalCenter: parent.verticalCenter
                compact: true
                tone: "ghost"
                text: qsTr("Stop all")
                loading: lineModel.stopping
                onClicked: lineModel.stopAll()
            }
        }
    }
}
