import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The bar's chips reach the page from inside their delegates; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Another device's camera, live: a click focuses there (when the camera can), the wheel, a
// double click, a pinch and the chips zoom, and the bar switches lens and light, takes a photo
// and records. The controls fade after 3.2 s without a move while there is a picture.
Rectangle {
    id: page

    property string device: ""
    property string name: ""
    property bool controlsShown: true
    // The studio inside this page, over the main window; in a floating window the studio has a
    // window of its own instead, and is open while that window is.
    property bool studioHere: false
    readonly property bool studioOpen: page.inWindow ? windows.studioOpen : page.studioHere
    readonly property bool wideLayout: page.width >= 900
    readonly property real studioWidth: page.width >= 1180 ? 580 : 380
    readonly property bool studioBeside: !page.inWindow && page.studioHere && page.wideLayout
    readonly property alias camera: viewer
    readonly property real ease: 260
    // The floating window's key when the viewer runs in one; empty over the main window.
    property string windowKey: ""
    readonly property bool inWindow: page.windowKey !== ""
    signal closeRequested()

    function close() {
        viewer.close()
        if (page.inWindow)
            floating.close()
        else
            page.closeRequested()
    }
    function toggleStudio() {
        if (page.inWindow)
            windows.toggleStudio()
        else
            page.studioHere = !page.studioHere
        page.poke()
    }
    function poke() {
        page.controlsShown = true
        fade.restart()
    }

    objectName: "cameraViewerPage"
    color: "black"
    focus: true

    VelkFloatScope {
        id: floating
        key: page.windowKey
    }
    // In a floating window, a strip across the top moves it.
    MouseArea {
        visible: page.inWindow
        width: parent.width
        height: 72
        z: 1
        onPressed: floating.drag()
    }

    VelkCameraWindows {
        id: windows
        device: page.device
        name: page.name
    }

    VelkCameraViewer {
        id: viewer
        device: page.device
        name: page.name
    }
    // Whether the device's look has an effect, for the studio button's mark.
    VelkCameraStudio {
        id: studioMarks
        device: page.device
    }

    Timer {
        id: fade
        interval: 3200
        onTriggered: if (viewer.hasPicture && !page.studioOpen) page.controlsShown = false
    }
    Component.onCompleted: { page.forceActiveFocus(); page.poke() }
    // The studio window goes with the camera window.
    Component.onDestruction: {
        if (page.inWindow)
            windows.closeStudio()
        viewer.close()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape && page.studioOpen) {
            page.toggleStudio()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape || (event.key === Qt.Key_W && (event.modifiers & Qt.ControlModifier))) {
            page.close()
            event.accepted = true
        } else if (event.key === Qt.Key_Space) {
            viewer.takePhoto()
            event.accepted = true
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onPositionChanged: page.poke()
    }

    // The picture, centred at its own aspect.
    Item {
        id: box
        anchors.fill: parent
        anchors.rightMargin: page.studioBeside ? page.studioWidth + 32 : 0
        Behavior on anchors.rightMargin { NumberAnimation { duration: VelkTheme.motion.scaled(page.ease); easing.type: Easing.OutCubic } }
        Item {
            id: picture
            objectName: "cameraPicture"
            readonly property real aspect: viewer.pictureHeight > 0 ? viewer.pictureWidth / viewer.pictureHeight : 16 / 9
            width: Math.min(box.width, box.height * picture.aspect)
            height: width / picture.aspect
            anchors.centerIn: parent
            opacity: viewer.hasPicture ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(page.ease); easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Graphic
            Accessible.name: page.name + " camera"
            VelkScreenPicture { anchors.fill: parent; view: viewer.view; smooth: true }
            MouseArea {
                anchors.fill: parent
                onClicked: mouse => {
                    ring.show(mouse.x, mouse.y)
                    page.poke()
                    viewer.clickAt(mouse.x, mouse.y, width, height)
                }
                onDoubleClicked: viewer.doubleClickZoom()
                onWheel: wheel => viewer.wheelZoom(-wheel.angleDelta.y)
            }
            PinchHandler {
                target: null
                onActiveChanged: active ? viewer.pinchStarted() : viewer.pinchFinished(activeScale)
                onActiveScaleChanged: if (active) viewer.pinchChanged(activeScale)
            }
            // Where the last click was: the ring shows on every click, and flashes again in the
            // colour of the outcome when the camera reports its focus locked or missed.
            Item {
                id: ring
                objectName: "cameraFocusRing"
                property real t: 1
                property bool placed: false
                property string lastState: ""
                readonly property string focusNow: viewer.focusState
                readonly property real side: 92 - 22 * ring.easeOut(Math.min(ring.t / 0.25, 1))
                readonly property color tint: ring.focusNow === "locked" ? "#FFD54F" : ring.focusNow === "missed" ? "#FF6B6B" : "white"
                property real cx: 0
                property real cy: 0
                // The cubic (0.215, 0.61, 0.355, 1): x is solved for the curve's parameter by bisection,
                // which is exact enough for a ring a few dozen pixels wide.
                function easeOut(x) {
                    const curve = (a, b, u) => 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u
                    let low = 0
                    let high = 1
                    for (let step = 0; step < 20; ++step) {
                        const mid = (low + high) / 2
                        if (curve(0.215, 0.355, mid) < x)
                            low = mid
                        else
                            high = mid
                    }
                    return curve(0.61, 1, (low + high) / 2)
                }
                // Restarted part way, the rest runs at the same pace as a whole run.
                function runFrom(start) {
                    spread.stop()
                    spread.from = start
                    spread.duration = 1500 * (1 - start)
                    spread.start()
                }
                function show(x, y) {
                    ring.cx = x
                    ring.cy = y
                    ring.placed = true
                    ring.runFrom(0)
                }
                onFocusNowChanged: {
                    const settled = ring.focusNow === "locked" || ring.focusNow === "missed"
                    if (settled && ring.placed && ring.focusNow !== ring.lastState)
                        ring.runFrom(0.55)
                    ring.lastState = ring.focusNow
                }
                visible: ring.placed && ring.t < 1
                x: ring.cx - ring.side / 2
                y: ring.cy - ring.side / 2
                width: ring.side
                height: ring.side
                opacity: ring.t < 0.75 ? 1 : Math.max(0, 1 - (ring.t - 0.75) / 0.25)
                // The glow: outlines of the ring's colour, fainter as they spread over 12 pixels.
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        readonly property real grow: 3 * (index + 1)
                        x: -grow
                        y: -grow
                        width: ring.width + 2 * grow
                        height: ring.height + 2 * grow
                        radius: 0.22 * ring.side + grow
                        color: "transparent"
                        border.width: 3
                        border.color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.35 * (1 - index / 4))
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 0.22 * ring.side
                    color: "transparent"
                    border.width: 1.6
                    border.color: ring.tint
                }
                NumberAnimation { id: spread; target: ring; property: "t"; from: 0; to: 1; duration: 1500 }
            }
        }
    }

    // The white flash of a photo.
    Rectangle {
        anchors.fill: parent
        color: "white"
        opacity: viewer.flashing ? 0.55 : 0
        Behavior on opacity { NumberAnimation { duration: viewer.flashing ? 40 : VelkTheme.motion.scaled(page.ease) } }
    }

    // Not live yet, or stopped.
    VelkCameraStatus {
        visible: !viewer.hasPicture
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        failed: viewer.state === "failed"
        text: viewer.statusText
        onRetryWanted: viewer.retry()
    }

    // The top row: close, the device and its numbers, and the recording's time.
    Row {
        x: page.inWindow ? 84 : 14
        y: 14
        z: 2
        spacing: 10
        opacity: page.controlsShown ? 1 : 0
        enabled: page.controlsShown
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(page.ease); easing.type: Easing.OutCubic } }
        VelkCameraGlass {
            width: windowButtons.implicitWidth + 12; height: 54; radius: 22
            Row {
                id: windowButtons
                anchors.centerIn: parent
                VelkCameraButton {
                    objectName: "cameraViewerClose"
                    size: 42
                    iconText: VelkIcons.close
                    tooltip: "Close (Esc)"
                    onClicked: page.close()
                }
                VelkCameraButton {
                    visible: page.inWindow
                    objectName: "cameraViewerOnTop"
                    size: 42
                    iconText: VelkIcons.pushPin
                    active: floating.onTop
                    tooltip: floating.onTop ? "Stays over other apps. Click to let them cover it" : "Keep over other apps"
                    onClicked: floating.setOnTop(!floating.onTop)
                }
            }
        }
        VelkCameraGlass {
            width: pill.implicitWidth + 28; height: 54; radius: 22
            Row {
                id: pill
                anchors.centerIn: parent
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8; height: 8; radius: 4
                    color: viewer.hasPicture ? "#FF4D4F" : Qt.rgba(1, 1, 1, 0.4)
                }
                VelkText {
                    objectName: "cameraViewerNumbers"
                    anchors.verticalCenter: parent.verticalCenter
                    text: viewer.hasPicture ? page.name + "  ·  " + viewer.cameraLine : page.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    size: 13.5
                    color: "white"
                }
            }
        }
        VelkCameraGlass {
            visible: viewer.recording
            width: rec.implicitWidth + 28; height: 54; radius: 22
            Row {
                id: rec
                anchors.centerIn: parent
                spacing: 8
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: "#FF4D4F" }
                VelkText {
                    objectName: "cameraViewerRecording"
                    anchors.verticalCenter: parent.verticalCenter
                    text: viewer.recordText
                    size: 13
                    weight: Font.DemiBold
                    color: "white"
                }
            }
        }
    }

    // The camera for other apps, at the top right while there is a picture.
    VelkAppCameraPill {
        visible: viewer.hasPicture
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 14
        device: page.device
        name: page.name
        opacity: page.controlsShown ? 1 : 0
        enabled: page.controlsShown
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(page.ease); easing.type: Easing.OutCubic } }
    }

    // The bottom bar: lens, zoom, light, the shutter and the record button.
    VelkCameraGlass {
        visible: viewer.hasPicture
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        width: Math.min(bar.implicitWidth + 12, page.width - 32)
        height: bar.implicitHeight + 12
        radius: 32
        opacity: page.controlsShown ? 1 : 0
        enabled: page.controlsShown
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(page.ease); easing.type: Easing.OutCubic } }
        // On a narrow window the row scrolls sideways inside the glass instead of running past it.
        Flickable {
            id: barScroll
            objectName: "cameraBarScroll"
            anchors.fill: parent
            anchors.margins: 6
            contentWidth: bar.implicitWidth
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width
            clip: true
            Row {
                id: bar
                x: Math.max(0, (barScroll.width - bar.implicitWidth) / 2)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                VelkCameraButton {
                    visible: viewer.lenses
                    anchors.verticalCenter: parent.verticalCenter
                    size: 42
                    iconText: VelkIcons.photoCamera
                    tooltip: viewer.front ? "Use the back camera" : "Use the front camera"
                    onClicked: { viewer.switchLens(); page.poke() }
                }
                VelkCameraBarDivider { visible: viewer.zoomSteps.length > 0 }
                Repeater {
                    model: viewer.zoomSteps
                    VelkCameraButton {
                        required property var modelData
                        anchors.verticalCenter: parent.verticalCenter
                        size: 38
                        shortText: modelData.text
                        active: modelData.active
                        tooltip: modelData.tip
                        // The poke comes first: the zoom rebuilds the chips, this one with them.
                        onClicked: { page.poke(); viewer.zoomTo(modelData.zoom, true) }
                    }
                }
                VelkCameraButton {
                    visible: viewer.lightAvailable
                    anchors.verticalCenter: parent.verticalCenter
                    size: 42
                    iconText: VelkIcons.lightMode
                    active: viewer.lightOn
                    tooltip: viewer.lightOn ? "Light off" : "Light on"
                    onClicked: { viewer.toggleLight(); page.poke() }
                }
                VelkCameraBarDivider {}
                // The shutter: a white ring around a white disc.
                Item {
                    objectName: "cameraShutter"
                    width: 56; height: 56
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Button
                    Accessible.name: "Take a photo"
                    Rectangle {
                        anchors.centerIn: parent
                        width: 48; height: 48; radius: 24
                        color: "transparent"
                        border.width: 2.5
                        border.color: "white"
                        scale: shutter.pressed ? 0.9 : 1
                        Rectangle { anchors.fill: parent; anchors.margins: 4; radius: width / 2; color: "white" }
                    }
                    MouseArea { id: shutter; anchors.fill: parent; hoverEnabled: true; onClicked: viewer.takePhoto() }
                    VelkTooltip { shown: shutter.containsMouse; text: "Take a photo" }
                }
                Item {
                    objectName: "cameraRecord"
                    width: 50; height: 50
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Button
                    Accessible.name: viewer.recording ? "Stop recording" : "Record"
                    Rectangle {
                        anchors.centerIn: parent
                        width: 42; height: 42; radius: 21
                        color: Qt.rgba(1, 1, 1, 0.08)
                        scale: record.pressed ? 0.9 : 1
                        Rectangle {
                            anchors.centerIn: parent
                            width: viewer.recording ? 16 : 20
                            height: width
                            radius: viewer.recording ? 4 : 10
                            color: "#FF4D4F"
                            Behavior on width { NumberAnimation { duration: 180 } }
                            Behavior on radius { NumberAnimation { duration: 180 } }
                        }
                    }
                    MouseArea { id: record; anchors.fill: parent; hoverEnabled: true; onClicked: viewer.toggleRecording() }
                    VelkTooltip { shown: record.containsMouse; text: viewer.recording ? "Stop recording" : "Record" }
                }
                VelkCameraBarDivider {}
                VelkCameraButton {
                    objectName: "cameraStudioButton"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 42
                    iconText: VelkIcons.autoAwesome
                    label: "Studio"
                    active: page.studioOpen
                    tooltip: page.studioOpen ? "Close the studio" : "Filters, backgrounds, stickers"
                    onClicked: page.toggleStudio()
                }
                Rectangle {
                    visible: studioMarks.hasEffects && !page.studioOpen
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6; height: 6; radius: 3
                    color: VelkTheme.colors.accent
                }
            }
        }
    }

    // The studio inside the page: beside the picture when wide, over its lower part when narrow.
    Loader {
        id: studioLoader
        active: !page.inWindow && page.studioHere && viewer.hasPicture
        x: page.wideLayout ? page.width - 16 - page.studioWidth : 12
        y: page.wideLayout ? 76 : page.height - 104 - page.height * 0.44
        width: page.wideLayout ? page.studioWidth : page.width - 28
        height: page.wideLayout ? page.height - 76 - 104 : page.height * 0.44
        // It grows in from the corner nearest the studio button.
        sourceComponent: VelkPopIn {
            objectName: "cameraStudioPopIn"
            startScale: 0.96
            origin: Item.BottomRight
            VelkCameraStudioPanel {
                anchors.fill: parent
                device: page.device
                name: page.name
                onCloseWanted: page.toggleStudio()
            }
        }
    }
}
