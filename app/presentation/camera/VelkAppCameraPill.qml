import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The offer of a device's camera to the other programs of this computer, on the live pages'
// glass: the link row with its title, what it says now in its tone, and the switch (it flips
// once the camera other programs see is known).
VelkCameraGlass {
    id: pill

    property string device: ""
    property string name: ""
    readonly property alias row: offer

    objectName: "appCameraRow"
    width: 340
    height: link.implicitHeight + 20
    radius: 22

    VelkAppCameraRow {
        id: offer
        device: pill.device
        name: pill.name
    }

    VelkLinkRow {
        id: link
        objectName: "appCameraLink"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 14
        iconText: VelkIcons.videocam
        title: offer.title
        status: offer.status
        statusColor: offer.tone === "warning" ? "#FFB020" : offer.tone === "accent" ? "#7CC4FF"
                   : offer.tone === "primary" ? "white" : Qt.rgba(1, 1, 1, 0.6)
        textColor: "white"
        on: offer.on
        busy: offer.busy
        warn: offer.warning
        switchable: offer.switchable
        onChangeRequested: wanted => offer.toggle(wanted)
    }
}
