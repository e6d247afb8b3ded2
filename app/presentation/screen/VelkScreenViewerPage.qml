import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live
import Parvolan.Screen

// The rail's buttons reach the page from inside their delegates; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// A phone's or tablet's screen, live, inside its drawn frame: clicks tap, drags and the wheel
// swipe, keys type, the right button is Back, and the side rail presses the device's buttons.
Rectangle {
    id: page

    property string device: ""
    property string name: ""
    property bool hint: true
    // The floating window's key when the page runs in one; empty in the main window.
    property string windowKey: ""
    readonly property bool inWindow: page.windowKey !== ""
    readonly property alias screen: viewer
    // The watch told only after the page opened that the device is a computer.
    property bool handedOver: false
    signal closeRequested()
    // The computer page is to take this page's place in the main window.
    signal handOverWanted()

    function close() {
        viewer.close()
        if (page.inWindow)
            floating.close()
        else
            page.closeRequested()
    }
    // A new picture shape fits the window anew, after the frame it arrived in.
    function refit() {
        // A computer's screen leaves for its own page and window.
        if (!page.inWindow || viewer.computer)
            return
        const size = viewer.refit(Screen.width, Screen.height)
        // The page may be gone by the next frame.
        if (size.width !== undefined)
            Qt.callLater(() => { if (floating) floating.resize(size.width, size.height, size.aspect) })
    }
    // A computer's screen belongs on the computer page; the watch runs on across the change.
    function handOverIfComputer() {
        if (!viewer.computer || page.handedOver)
            return
        page.handedOver = true
        if (page.inWindow)
            handing.handOver(page.device, page.name, Screen.width, Screen.height)
        else
            page.handOverWanted()
    }
    function press(key) {
        viewer.button(key)
        keys.forceActiveFocus()
    }

    // The live pages' ease: quick to start, long to settle.
    readonly property var curve: [0.23, 1, 0.32, 1, 1, 1]

    objectName: "screenViewerPage"
    color: page.inWindow ? "transparent" : "#07070A"

    // A pushed page lies on a soft light from behind the stage that fades into the black-blue.
    Canvas {
        objectName: "screenBackdrop"
        anchors.fill: parent
        visible: !page.inWindow
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const cx = width / 2, cy = height * 0.4
            const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, Math.max(width, height) * 0.7)
            glow.addColorStop(0, Qt.rgba(0.16, 0.19, 0.32, 0.55))
            glow.addColorStop(1, Qt.rgba(0.027, 0.027, 0.039, 0))
            ctx.fillStyle = glow
            ctx.fillRect(0, 0, width, height)
        }
    }

    VelkScreenViewer {
        id: viewer
        device: page.device
        name: page.name
        onCloseWanted: page.close()
        onPictureWidthChanged: page.refit()
        onPictureHeightChanged: page.refit()
        onLookChanged: page.refit()
        onComputerChanged: page.handOverIfComputer()
    }
    VelkScreenRequests { id: handing }
    VelkFloatScope {
        id: floating
        key: page.windowKey
    }
    Timer { interval: 7000; running: true; onTriggered: page.hint = false }

    Item {
        id: keys
        anchors.fill: parent
        focus: true
        Component.onCompleted: forceActiveFocus()
        Keys.onPressed: event => { event.accepted = viewer.key(event.key, event.modifiers, event.text, event.isAutoRepeat) }
    }

    // The top bar: close, the device and its numbers, and while live the picture's tools.
    Row {
        id: bar
        visible: !page.inWindow
        x: 84
        y: 14
        spacing: 10
        VelkCameraGlass {
            width: 48; height: 48; radius: 24
            VelkCameraButton {
                objectName: "screenViewerClose"
                anchors.centerIn: parent
                size: 40
                iconText: VelkIcons.close
                tooltip: "Close (Ctrl+W)"
                onClicked: page.close()
            }
        }
        VelkCameraGlass {
            width: pill.implicitWidth + 28; height: 48; radius: 24
            Row {
                id: pill
                anchors.centerIn: parent
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8; height: 8; radius: 4
                    color: viewer.live ? "#FF4D4F" : Qt.rgba(1, 1, 1, 0.35)
                }
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.name + (viewer.live ? "  ·  " + (viewer.numbersLine !== "" ? viewer.numbersLine : "Live") : "")
                    textFormat: Text.PlainText
                    color: "white"
                }
            }
        }
        VelkCameraGlass {
            visible: viewer.recording
            width: elapsed.implicitWidth + 28; height: 48; radius: 24
            VelkText {
                id: elapsed
                objectName: "screenViewerElapsed"
                anchors.centerIn: parent
                text: viewer.recordElapsed
                color: "white"
            }
        }
        VelkCameraGlass {
            visible: viewer.live
            width: tools.implicitWidth + 12; height: 48; radius: 24
            Row {
                id: tools
                anchors.centerIn: parent
                VelkCameraButton {
                    size: 40
                    shortText: viewer.fullHd ? "Full HD" : "HD"
                    tooltip: viewer.fullHd ? "Sharp picture. Tap for a lighter one" : "Lighter picture. Tap for a sharp one"
                    onClicked: { viewer.switchQuality(); keys.forceActiveFocus() }
                }
                VelkCameraButton {
                    visible: viewer.canKeep
                    objectName: "screenViewerShot"
                    size: 40
                    iconText: VelkIcons.photoCamera
                    tooltip: "Screenshot to this computer"
                    onClicked: { viewer.screenshot(); keys.forceActiveFocus() }
                }
                VelkCameraButton {
                    visible: viewer.canKeep
                    objectName: "screenViewerRecord"
                    size: 40
                    iconText: viewer.recording ? VelkIcons.stop : VelkIcons.fiberManualRecord
                    active: viewer.recording
                    tooltip: viewer.recording ? "Stop recording" : "Record the screen"
                    onClicked: { viewer.toggleRecording(); keys.forceActiveFocus() }
                }
                VelkCameraButton {
                    size: 40
                    iconText: VelkIcons.send
                    active: viewer.enterSends
                    tooltip: viewer.enterSends ? "Enter sends messages (Shift+Enter: new line). Click to turn off"
                                               : "Enter makes a new line. Click so Enter sends messages"
                    onClicked: { viewer.enterSends = !viewer.enterSends; keys.forceActiveFocus() }
                }
            }
        }
    }

    Item {
        id: stage
        visible: !page.inWindow
        anchors.fill: parent
        anchors.topMargin: 84 + 8
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 20

        // Not live: what is happening, and after a failure a way to try again.
        Column {
            visible: !viewer.live || viewer.pictureWidth <= 0
            anchors.centerIn: parent
            width: Math.min(parent.width - 88, 420)
            spacing: 18
            VelkSpinner { visible: viewer.state !== "failed"; anchors.horizontalCenter: parent.horizontalCenter; color: "white" }
            VelkIcon {
                visible: viewer.state === "failed"
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: VelkIcons.error; size: 36; color: Qt.rgba(1, 1, 1, 0.7)
            }
            VelkText {
                objectName: "screenViewerStatus"
                width: parent.width
                text: viewer.statusText
                textFormat: Text.PlainText
                size: 15
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            VelkButton {
                visible: viewer.state === "failed"
                anchors.horizontalCenter: parent.horizontalCenter
                tone: "secondary"
                text: "Try again"
                onClicked: viewer.retry()
            }
        }

        Row {
            id: framed
            visible: viewer.live && viewer.pictureWidth > 0
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property real frameHeight: Math.max(stage.height - 64, 120)
            height: framed.frameHeight
            Item { width: 74; height: 1 }
            VelkDeviceFrame {
                id: frame
                // The whole drawn device's shape: as tall as there is room, narrower when the
                // stage is.
                readonly property real wanted: framed.frameHeight * viewer.frameAspect
                readonly property real room: Math.max(stage.width - 148, 120)
                width: Math.min(frame.wanted, frame.room)
                height: frame.wanted > frame.room ? frame.room / viewer.frameAspect : framed.frameHeight
                aspect: viewer.aspect
                look: viewer.look
                model: page.name
                keysEnabled: viewer.controls
                onKeyPressed: name => { viewer.button(name); keys.forceActiveFocus() }
                glow: VelkTheme.colors.accent
                Item {
                    id: picture
                    anchors.fill: parent
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Screen of " + page.name
                    onWidthChanged: if (!page.inWindow) viewer.setBox(width, height)
                    onHeightChanged: if (!page.inWindow) viewer.setBox(width, height)
                    VelkScreenPicture { anchors.fill: parent; view: viewer.view; visible: !page.inWindow }
                    MouseArea {
                        anchors.fill: parent
                        enabled: viewer.controls
                        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                        cursorShape: viewer.controls ? Qt.CrossCursor : Qt.ArrowCursor
                        onPressed: mouse => { keys.forceActiveFocus(); viewer.pointerDown(0, mouse.x, mouse.y, mouse.button) }
                        onPositionChanged: mouse => viewer.pointerMove(0, mouse.x, mouse.y)
                        onReleased: mouse => viewer.pointerUp(0, mouse.x, mouse.y)
                        onCanceled: viewer.pointerUp(0, 0, 0, true)
                        onWheel: wheel => viewer.wheel(wheel.x, wheel.y, wheel.angleDelta.x, wheel.angleDelta.y,
                                wheel.pixelDelta.x, wheel.pixelDelta.y, wheel.phase)
                    }
                    // The finger mark where the touch is.
                    VelkFingerMark {
                        shown: viewer.fingerShown
                        centreX: viewer.fingerX * picture.width
                        centreY: viewer.fingerY * picture.height
                    }
                }
            }
            Item { width: 18; height: 1 }
            // The side rail: the device's own buttons, pressed on it.
            VelkCameraGlass {
                anchors.verticalCenter: parent.verticalCenter
                width: 56
                height: rail.implicitHeight + 16
                radius: 28
                Column {
                    id: rail
                    anchors.centerIn: parent
                    spacing: 2
                    Repeater {
                        model: [
                            [{ key: "back", icon: VelkIcons.arrowBack, tip: "Back (Esc, right click)" },
                             { key: "home", icon: VelkIcons.home, tip: "Home" },
                             { key: "recents", icon: VelkIcons.apps, tip: "Recent apps" }],
                            [{ key: "notifications", icon: VelkIcons.notifications, tip: "Notifications" },
                             { key: "quick", icon: VelkIcons.settings, tip: "Quick settings" }],
                            [{ key: "volumeUp", icon: VelkIcons.add, tip: "Volume up" },
                             { key: "volumeDown", icon: VelkIcons.remove, tip: "Volume down" }],
                            [{ key: "shot", icon: VelkIcons.image, tip: "Screenshot on the phone" },
                             { key: "lock", icon: VelkIcons.key, tip: "Lock the phone" },
                             { key: "power", icon: VelkIcons.block, tip: "Power menu" }]
                        ]
                        Column {
                            id: railGroup
                            required property var modelData
                            required property int index
                            spacing: 2
                            // A thin line between the groups.
                            Rectangle {
                                visible: railGroup.index > 0
                                objectName: "screenRailDivider"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 26
                                height: 1
                                color: Qt.rgba(1, 1, 1, 0.14)
                            }
                            Item { visible: railGroup.index > 0; width: 1; height: 2 }
                            Repeater {
                                model: railGroup.modelData
                                VelkCameraButton {
                                    required property var modelData
                                    objectName: "screenRail:" + modelData.key
                                    size: 44
                                    iconText: modelData.icon
                                    tooltip: modelData.tip
                                    actionable: viewer.controls
                                    onClicked: page.press(modelData.key)
                                }
                            }
                        }
                    }
                }
            }
        }

        // Below the picture: the hint for the first seconds, or why nothing can be worked.
        Item {
            visible: framed.visible
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64
            VelkText {
                objectName: "screenViewerHint"
                opacity: viewer.controls && page.hint ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.BezierSpline; easing.bezierCurve: page.curve } }
                anchors.centerIn: parent
                text: "Click to tap  ·  Drag to swipe  ·  Scroll to scroll  ·  Type to write  ·  Right click is Back"
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            Row {
                opacity: viewer.controls ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.BezierSpline; easing.bezierCurve: page.curve } }
                anchors.centerIn: parent
                spacing: 12
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "To work " + page.name + " from here, turn on Parvolan Screen Control in its Accessibility settings"
                    textFormat: Text.PlainText
                    color: "white"
                }
                VelkButton {
                    tone: "secondary"
                    small: true
                    text: "Open on " + page.name
                    onClicked: {
                        viewer.openControls()
                        VelkToasts.show("On " + page.name + ", turn on Parvolan Screen Control", VelkToasts.Neutral)
                    }
                }
            }
        }
    }

    // In a floating window: the framed picture and, beside it, the rail with every control; the
    // whole window but the picture moves it.
    MouseArea {
        visible: page.inWindow
        anchors.fill: parent
        onPressed: floating.drag()
    }
    Item {
        id: windowed
        visible: page.inWindow
        anchors.fill: parent
        anchors.margins: 26
        readonly property bool showing: viewer.live && viewer.pictureWidth > 0
        VelkDeviceFrame {
            id: windowFrame
            // Locked to the drawn device's shape, against the rail.
            readonly property real room: windowed.width - 12 - 56
            readonly property bool wide: windowFrame.room / Math.max(1, windowed.height) > viewer.frameAspect
            anchors.right: floatRail.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: windowFrame.wide ? windowed.height * viewer.frameAspect : windowFrame.room
            height: windowFrame.wide ? windowed.height : windowFrame.room / viewer.frameAspect
            aspect: viewer.aspect
            look: viewer.look
            model: page.name
            keysEnabled: viewer.controls
            onKeyPressed: name => page.press(name)
            glow: VelkTheme.colors.accent
            Item {
                id: windowPicture
                anchors.fill: parent
                Accessible.role: Accessible.Graphic
                Accessible.name: "Screen of " + page.name
                onWidthChanged: if (page.inWindow) viewer.setBox(width, height)
                onHeightChanged: if (page.inWindow) viewer.setBox(width, height)
                Rectangle { anchors.fill: parent; color: "#0B0B10"; visible: !windowed.showing }
                VelkScreenPicture { anchors.fill: parent; view: viewer.view; visible: windowed.showing }
                MouseArea {
                    anchors.fill: parent
                    enabled: viewer.controls && windowed.showing
                    acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                    cursorShape: viewer.controls ? Qt.CrossCursor : Qt.ArrowCursor
                    onPressed: mouse => { keys.forceActiveFocus(); viewer.pointerDown(0, mouse.x, mouse.y, mouse.button) }
                    onPositionChanged: mouse => viewer.pointerMove(0, mouse.x, mouse.y)
                    onReleased: mouse => viewer.pointerUp(0, mouse.x, mouse.y)
                    onCanceled: viewer.pointerUp(0, 0, 0, true)
                    onWheel: wheel => viewer.wheel(wheel.x, wheel.y, wheel.angleDelta.x, wheel.angleDelta.y,
                            wheel.pixelDelta.x, wheel.pixelDelta.y, wheel.phase)
                }
                VelkFingerMark {
                    shown: viewer.fingerShown
                    centreX: viewer.fingerX * windowPicture.width
                    centreY: viewer.fingerY * windowPicture.height
                }
                // Not live: the status in its compact form.
                Column {
                    visible: !windowed.showing
                    anchors.centerIn: parent
                    width: parent.width - 44
                    spacing: 14
                    VelkSpinner { visible: viewer.state !== "failed"; anchors.horizontalCenter: parent.horizontalCenter; color: "white" }
                    VelkIcon {
                        visible: viewer.state === "failed"
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: VelkIcons.error; size: 36; color: Qt.rgba(1, 1, 1, 0.7)
                    }
                    VelkText {
                        objectName: "screenWindowStatus"
                        width: parent.width
                        text: viewer.statusText
                        textFormat: Text.PlainText
                        size: 13.5
                        color: "white"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    VelkButton {
                        visible: viewer.state === "failed"
                        anchors.horizontalCenter: parent.horizontalCenter
                        tone: "secondary"
                        text: "Try again"
                        onClicked: viewer.retry()
                    }
                }
                // The hint for the first seconds, or why nothing can be worked, over the picture's foot.
                Column {
                    opacity: windowed.showing && (!viewer.controls || page.hint) ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.BezierSpline; easing.bezierCurve: page.curve } }
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    anchors.bottomMargin: 14
                    spacing: 8
                    VelkText {
                        visible: viewer.controls
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Click to tap  ·  Drag to swipe  ·  Type to write\nRight click is Back"
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                    VelkText {
                        visible: !viewer.controls
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "To work " + page.name + " from here, turn on Parvolan Screen Control in its Accessibility settings"
                        textFormat: Text.PlainText
                        color: "white"
                    }
                    VelkButton {
                        visible: !viewer.controls
                        anchors.horizontalCenter: parent.horizontalCenter
                        tone: "secondary"
                        small: true
                        text: "Open on " + page.name
                        onClicked: {
                            viewer.openControls()
                            VelkToasts.show("On " + page.name + ", turn on Parvolan Screen Control", VelkToasts.Neutral)
                        }
                    }
                }
            }
        }
        VelkFloatRail {
            id: floatRail
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            viewer: viewer
            floatScope: floating
            title: viewer.model !== "" ? viewer.model : page.name
            menuHost: page
            onCloseWanted: page.close()
            onKeyPressed: name => page.press(name)
            onToolUsed: keys.forceActiveFocus()
        }
    }

    Component.onCompleted: page.refit()
    Component.onDestruction: viewer.close()
}
