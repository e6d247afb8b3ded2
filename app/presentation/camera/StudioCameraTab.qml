import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// How the other camera works (focus, exposure, white balance, the picture) and which way up its
// picture is. Only what that camera can do is offered.
Column {
    id: tab

    required property string device
    property bool roomy: false

    spacing: 8

    VelkStudioCamera {
        id: camera
        device: tab.device
    }

    StudioHeading { text: "Focus" }
    Flow {
        width: tab.width
        spacing: 8
        VelkCameraButton {
            objectName: "studioFocusAuto"
            size: 36
            shortText: "Auto"
            active: !camera.manualFocus
            tooltip: "Auto"
            onClicked: camera.focusAuto()
        }
        VelkCameraButton {
            visible: camera.manualFocusOffered
            objectName: "studioFocusManual"
            size: 36
            shortText: "Manual"
            active: camera.manualFocus
            tooltip: "Manual"
            onClicked: camera.focusManual()
        }
    }
    VelkText {
        width: tab.width
        topPadding: 2
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        maximumLineCount: 4
        text: camera.focusLine
        size: 12
        color: Qt.rgba(1, 1, 1, 0.6)
    }
    StudioSlider {
        visible: camera.manualFocus
        width: tab.width
        label: "Distance"
        iconText: VelkIcons.centerFocusStrong
        value: camera.focus
        valueText: camera.focusText
        resetValue: 0.5
        onSent: value => camera.setFocus(value)
    }
    StudioSlider {
        visible: camera.exposureOffered
        width: tab.width
        label: "Exposure"
        iconText: VelkIcons.exposure
        from: camera.minExposure
        to: camera.maxExposure
        centred: true
        value: camera.exposure
        valueText: camera.exposureText
        resetValue: 0
        onSent: value => camera.setExposure(value)
    }
    StudioHeading { text: "White balance" }
    Flow {
        width: tab.width
        spacing: 8
        Repeater {
            model: camera.whites
            VelkCameraButton {
                required property var modelData
                objectName: "studioWhite_" + modelData.name
                size: 36
                shortText: modelData.label
                active: modelData.selected
                tooltip: modelData.label
                onClicked: camera.chooseWhite(modelData.name)
            }
        }
    }
    StudioHeading { text: "Picture" }
    Flow {
        width: tab.width
        spacing: 8
        VelkCameraButton {
            size: 36
            shortText: "720p"
            active: camera.quality === "hd"
            tooltip: "720p"
            onClicked: camera.chooseQuality("hd")
        }
        VelkCameraButton {
            size: 36
            shortText: "1080p"
            active: camera.quality === "fullHd"
            tooltip: "1080p"
            onClicked: camera.chooseQuality("fullHd")
        }
        VelkCameraButton {
            size: 36
            shortText: "30 fps"
            active: camera.fps === 30
            tooltip: "30 fps"
            onClicked: camera.chooseFps(30)
        }
        VelkCameraButton {
            visible: camera.fps60
            size: 36
            shortText: "60 fps"
            active: camera.fps === 60
            tooltip: "60 fps"
            onClicked: camera.chooseFps(60)
        }
    }
    StudioHeading { text: "Orientation" }
    Flow {
        width: tab.width
        spacing: 8
        VelkCameraButton {
            objectName: "studioMirror"
            size: 36
            shortText: "Mirror"
            active: camera.mirrored
            tooltip: "Mirror"
            onClicked: camera.toggleMirror()
        }
        VelkCameraButton {
            objectName: "studioUpsideDown"
            size: 36
            shortText: "Upside down"
            active: camera.upsideDown
            tooltip: "Upside down"
            onClicked: camera.toggleUpsideDown()
        }
        VelkCameraButton {
            objectName: "studioTurn"
            size: 36
            shortText: "Turn"
            tooltip: "Turn"
            onClicked: camera.turn()
        }
    }
}
