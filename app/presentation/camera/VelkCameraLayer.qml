import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Camera

// The page's component reaches the layer's device and name; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Other devices' cameras, each in a floating window of its own; where no window can be opened,
// over the whole main window, one at a time, in a card inset from its edges that fades and grows
// in and shrinks away as it closes: a request for another device closes the one shown.
Item {
    id: cameras

    property string device: ""
    property string name: ""
    // 0 while the card is away, 1 once it is in: its opacity, and its scale from 0.97.
    property real presence: 0
    readonly property bool leaving: away.running
    property bool shutting: false

    function open(device, name) {
        if (loader.item && cameras.device === device && !cameras.leaving)
            return
        away.stop()
        cameras.shut()
        cameras.device = device
        cameras.name = name
        loader.active = true
        cameras.presence = 0
        arrive.restart()
    }
    function closePage(page) {
        page.close()
    }
    // At once, as when another device's camera takes the card's place.
    function shut() {
        // The page says it closes as it is closed here; that is no request to close the next one.
        cameras.shutting = true
        if (loader.item)
            cameras.closePage(loader.item)
        cameras.shutting = false
        loader.active = false
        cameras.device = ""
    }
    // The card shrinks away first, then the page goes.
    function leave() {
        if (!loader.active || cameras.leaving)
            return
        arrive.stop()
        away.restart()
    }

    objectName: "cameraLayer"
    anchors.fill: parent
    visible: loader.active

    NumberAnimation {
        id: arrive
        target: cameras
        property: "presence"
        to: 1
        duration: VelkTheme.motion.scaled(260)
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
    }
    // The same curve run backwards.
    SequentialAnimation {
        id: away
        NumberAnimation {
            target: cameras
            property: "presence"
            to: 0
            duration: VelkTheme.motion.scaled(180)
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.68, 0, 0.77, 0, 1, 1]
        }
        ScriptAction { script: cameras.shut() }
    }

    VelkCameraRequests {
        id: requests
        // In a window of its own beside this one where one can be opened, else over this window.
        onOpenRequested: (device, name) => requests.openWindow(device, name, Screen.width, Screen.height)
        onPushWanted: (device, name) => cameras.open(device, name)
    }

    // What lies under the card takes no clicks or wheel turns while it is shown.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Item {
        id: card
        objectName: "cameraCard"
        readonly property real radius: 22
        readonly property bool shaded: card.GraphicsInfo.api !== GraphicsInfo.Software
                                       && card.GraphicsInfo.api !== GraphicsInfo.Unknown
        anchors.fill: parent
        anchors.margins: 18
        opacity: cameras.presence
        scale: 0.97 + 0.03 * cameras.presence
        // A card on its way out takes no input.
        enabled: !cameras.leaving

        VelkSoftShadow {
            anchors.fill: parent
            radius: card.radius
            color: Qt.rgba(0, 0, 0, 0.5)
            offsetY: 10
            blur: 24
        }
        // The page, cut to the card's rounded shape where the renderer runs shaders, else to
        // its box.
        Item {
            anchors.fill: parent
            clip: true
            layer.enabled: card.shaded && loader.active
            layer.effect: VelkRoundCorners { radius: card.radius }
            Loader {
                id: loader
                anchors.fill: parent
                active: false
                sourceComponent: VelkCameraViewerPage {
                    // Its black is rounded too, for the renderer that cuts to the box alone.
                    radius: card.radius
                    device: cameras.device
                    name: cameras.name
                    onCloseRequested: if (!cameras.shutting) Qt.callLater(cameras.leave)
                }
            }
        }
        Rectangle {
            objectName: "cameraCardEdge"
            anchors.fill: parent
            radius: card.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
