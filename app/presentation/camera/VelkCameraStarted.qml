import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Camera

// The card under a device's running "Camera" tile: the offer of its picture to the other programs
// of this computer. `empty` until the camera other programs see is known, so no empty card stands.
Item {
    id: started

    property string fingerprint: ""
    property string name: ""
    property string ability: ""

    readonly property bool empty: !offer.switchable

    VelkAppCameraRow {
        id: offer
        pageId: started.fingerprint
        name: started.name
    }

    objectName: "cameraStarted"
    implicitHeight: Math.max(42, column.implicitHeight)
    height: started.implicitHeight

    VelkGlyph {
        id: glyph
        iconText: VelkIcons.videocam
        tint: offer.warning ? VelkTheme.colors.warning : VelkTheme.colors.accent
        size: 42
    }
    Column {
        id: column
        anchors.left: glyph.right
        anchors.leftMargin: 14
        anchors.right: toggle.left
        anchors.rightMargin: 10
        spacing: 3
        VelkText {
            width: column.width
            role: "label"
            size: 15
            weight: Font.Medium
            text: offer.title
        }
        VelkText {
            objectName: "cameraStartedStatus"
            width: column.width
            role: "bodySmall"
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            color: offer.tone === "warning" ? VelkTheme.colors.warning
                 : offer.tone === "accent" ? VelkTheme.colors.accent
                 : offer.tone === "primary" ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
            text: offer.status
        }
    }
    VelkButton {
        id: toggle
        objectName: "cameraStartedSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        small: true
        tone: offer.on ? "primary" : "secondary"
        loading: offer.busy
        text: offer.on ? "Stop" : "Offer"
        onClicked: offer.toggle(!offer.on)
    }
}
