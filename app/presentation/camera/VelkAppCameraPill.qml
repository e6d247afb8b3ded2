import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The offer of a device's camera to the other programs of this computer, on the live pages'
// glass: the title, what it says now in its tone, and the round switch (shown once the camera
// other programs see is known).
VelkCameraGlass {
    id: pill

    property string device: ""
    property string name: ""
    readonly property alias row: offer

    objectName: "appCameraRow"
    width: line.implicitWidth + 28
    height: 54
    radius: 22

    VelkAppCameraRow {
        id: offer
        device: pill.device
        name: pill.name
    }

    Row {
        id: line
        anchors.centerIn: parent
        spacing: 10
        VelkIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: VelkIcons.videocam
            size: 20
            color: offer.warning ? "#FFB020" : "white"
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            VelkText {
                text: offer.title
                textFormat: Text.PlainText
                size: 12.5
                weight: Font.DemiBold
                color: "white"
            }
            VelkText {
                objectName: "appCameraStatus"
                text: offer.status
                textFormat: Text.PlainText
                size: 11.5
                color: offer.tone === "warning" ? "#FFB020" : offer.tone === "accent" ? "#7CC4FF"
                     : offer.tone === "primary" ? "white" : Qt.rgba(1, 1, 1, 0.6)
            }
        }
        VelkCameraButton {
            objectName: "appCameraSwitch"
            visible: offer.switchable
            anchors.verticalCenter: parent.verticalCenter
            size: 36
            shortText: offer.busy ? "…" : offer.on ? "On" : "Off"
            active: offer.on
            tooltip: offer.on ? "Stop offering it to other apps" : "Offer it to other apps"
            onClicked: offer.toggle(!offer.on)
        }
    }
}
