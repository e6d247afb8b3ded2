import QtQuick
import Parvolan.Screen

// The pages' components reach the layer's device and name; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Other devices' screens, each in a floating window of its own; where no window can be opened,
// over the whole main window, one at a time: a request for another device closes the one shown. A watching device asking for "Allow remote control" opens the settings
// where the owner finds it.
Item {
    id: screens

    // The desktop shell, handed over by the root view; it has `openSettings()`.
    property var shell: null
    // The page under the layers, handed over by the root view.
    property Item backdrop: null
    property string device: ""
    property string name: ""

    function open(device, name) {
        if (loader.item && screens.device === device)
            return
        screens.shut()
        screens.device = device
        screens.name = name
        // A computer's screen has its own page; phones and tablets show in their frame.
        loader.sourceComponent = requests.isComputer(device) ? computerPage : phonePage
        loader.active = true
    }
    function closePage(page) {
        page.screen.close()
    }
    function shut() {
        if (loader.item)
            screens.closePage(loader.item)
        loader.active = false
        screens.device = ""
    }
    function showSettings(shell) {
        shell.openSettings()
    }

    objectName: "screenLayer"
    anchors.fill: parent
    visible: loader.active

    VelkScreenRequests {
        id: requests
        // In a window of its own beside this one where one can be opened, else over this window.
        onOpenRequested: (device, name) => requests.openWindow(device, name, Screen.width, Screen.height)
        onPushWanted: (device, name) => screens.open(device, name)
        onControlsAsked: if (screens.shell) screens.showSettings(screens.shell)
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
    }
    // A screen page covers the whole window. What lies under it is not drawn meanwhile: drawn
    // (and animating) under a picture that changes many times a second, it kept the window busy
    // for every picture, and the pages' glass blurred it anew each time.
    Binding {
        target: screens.backdrop
        property: "visible"
        value: false
        when: loader.active && screens.backdrop !== null
        restoreMode: Binding.RestoreBindingOrValue
    }
    Component {
        id: computerPage
        VelkComputerScreenPage {
            device: screens.device
            name: screens.name
            onCloseRequested: Qt.callLater(screens.shut)
        }
    }
    Component {
        id: phonePage
        VelkScreenViewerPage {
            device: screens.device
            name: screens.name
            onCloseRequested: Qt.callLater(screens.shut)
        }
    }
}
