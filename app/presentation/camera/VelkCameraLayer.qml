import QtQuick
import Parvolan.Camera

// The page's component reaches the layer's device and name; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Other devices' cameras, each in a floating window of its own; where no window can be opened,
// over the whole main window, one at a time: a request for another device closes the one shown.
Item {
    id: cameras

    property string device: ""
    property string name: ""

    function open(device, name) {
        if (loader.item && cameras.device === device)
            return
        cameras.shut()
        cameras.device = device
        cameras.name = name
        loader.active = true
    }
    function closePage(page) {
        page.close()
    }
    function shut() {
        if (loader.item)
            cameras.closePage(loader.item)
        loader.active = false
        cameras.device = ""
    }

    objectName: "cameraLayer"
    anchors.fill: parent
    visible: loader.active

    VelkCameraRequests {
        id: requests
        // In a window of its own beside this one where one can be opened, else over this window.
        onOpenRequested: (device, name) => requests.openWindow(device, name, Screen.width, Screen.height)
        onPushWanted: (device, name) => cameras.open(device, name)
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: VelkCameraViewerPage {
            device: cameras.device
            name: cameras.name
            onCloseRequested: Qt.callLater(cameras.shut)
        }
    }
}
