import QtQuick
import Parvolan.Screen
import Parvolan.Camera

// The panel's component reaches the page; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// The camera studio in a window of its own beside the camera's: the whole studio while the
// camera shows a picture, else what the camera is doing, on a surface that moves the window.
// Escape and Ctrl+W close it.
Rectangle {
    id: page

    property string device: ""
    property string name: ""
    // The floating window's key.
    property string windowKey: ""

    objectName: "cameraStudioWindow"
    color: "#151518"
    focus: true

    VelkFloatScope {
        id: floating
        key: page.windowKey
    }
    VelkCameraSeen {
        id: seen
        device: page.device
        name: page.name
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || (event.key === Qt.Key_W && (event.modifiers & Qt.ControlModifier))) {
            floating.close()
            event.accepted = true
        }
    }

    Loader {
        anchors.fill: parent
        active: seen.hasPicture
        sourceComponent: VelkCameraStudioPanel {
            device: page.device
            name: page.name
            ownWindow: true
            onDragWanted: floating.drag()
        }
    }

    MouseArea {
        visible: !seen.hasPicture
        anchors.fill: parent
        onPressed: floating.drag()
        VelkCameraStatus {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            failed: seen.failed
            text: seen.statusText
            onRetryWanted: seen.retry()
        }
    }
}
