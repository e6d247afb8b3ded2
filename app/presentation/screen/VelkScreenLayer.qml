import QtQuick
import Parvolan.Theme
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
    property bool fadeOnly: false

    function open(device, name) {
        // A computer's screen has its own page; phones and tablets show in their frame.
        const wanted = requests.isComputer(device) ? computerPage : phonePage
        if (loader.item && !leaving.running && screens.device === device && loader.sourceComponent === wanted)
            return
        leaving.stop()
        if (loader.item)
            screens.closePage(loader.item)
        loader.active = false
        screens.device = device
        screens.name = name
        // The phone's page comes in growing a little as it fades in; the computer's only fades.
        screens.fadeOnly = wanted === computerPage
        loader.sourceComponent = wanted
        loader.active = true
        entering.restart()
    }
    function closePage(page) {
        page.screen.close()
    }
    function shut() {
        if (!loader.item) {
            loader.active = false
            screens.device = ""
            return
        }
        screens.closePage(loader.item)
        entering.stop()
        leaving.restart()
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
    ParallelAnimation {
        id: entering
        NumberAnimation {
            target: loader; property: "opacity"; from: 0; to: 1
            duration: VelkTheme.motion.scaled(260)
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
        NumberAnimation {
            target: loader; property: "scale"; from: screens.fadeOnly ? 1 : 0.98; to: 1
            duration: VelkTheme.motion.scaled(260)
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
    }
    ParallelAnimation {
        id: leaving
        NumberAnimation {
            target: loader; property: "opacity"; to: 0
            duration: VelkTheme.motion.scaled(180)
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
        NumberAnimation {
            target: loader; property: "scale"; to: screens.fadeOnly ? 1 : 0.98
            duration: VelkTheme.motion.scaled(180)
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
        onFinished: {
            loader.active = false
            loader.opacity = 1
            loader.scale = 1
            screens.device = ""
        }
    }
    // A screen page covers the whole window. What lies under it is not drawn meanwhile: drawn
    // (and animating) under a picture that changes many times a second, it kept the window busy
    // for every picture, and the pages' glass blurred it anew each time.
    Binding {
        target: screens.backdrop
        property: "visible"
        value: false
        // Shown through the page while it fades in or out.
        when: loader.active && !entering.running && !leaving.running && screens.backdrop !== null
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
            onHandOverWanted: Qt.callLater(requests.handOver, screens.device, screens.name, Screen.width, Screen.height)
        }
    }
}
