import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live
import Parvolan.Screen

// The rows of the shortcuts panel and the numbers reach the page from inside their delegates; the
// linter of this Qt cannot follow it.
// qmllint disable unqualified

// Another computer's screen, live, worked from here: the mouse drives its pointer, the wheel
// scrolls, keys type and Ctrl shortcuts become its shortcuts. Fingers work it through the
// gestures. Input goes out only while the picture is live and that computer allows it.
Rectangle {
    id: page

    // The screen engine's key of the device, and its name.
    property string device: ""
    property string name: ""
    property bool shortcutsOpen: false
    // The gesture guide, where the way fingers work the screen is chosen.
    property bool guide: false
    // What the other computer's owner turns on to let this one work it.
    readonly property string controlsSetting: "Allow remote control"
    // The floating window's key when the page runs in one; empty in the main window.
    property string windowKey: ""
    readonly property alias screen: screenModel
    signal closeRequested()

    function close() {
        screenModel.close()
        if (page.windowKey !== "")
            floating.close()
        else
            page.closeRequested()
    }
    function toast(text) {
        VelkToasts.show(text, VelkToasts.Neutral)
    }
    function focusPage() {
        keys.forceActiveFocus()
        page.shortcutsOpen = false
    }
    // A finger on the picture or the trackpad surface.
    function fingersDown(points) {
        page.focusPage()
        page.guide = false
        for (const p of points)
            screenModel.fingerDown(p.pointId, p.x, p.y, Date.now() * 1000)
    }
    function fingersMoved(points) {
        for (const p of points)
            screenModel.fingerMove(p.pointId, p.x, p.y, Date.now() * 1000)
    }
    function fingersUp(points, cancelled) {
        for (const p of points)
            screenModel.fingerUp(p.pointId, p.x, p.y, Date.now() * 1000, cancelled)
    }

    // An on-screen keyboard is measured against the page's height and the picture's place.
    function placeKeyboard() {
        screenModel.placeKeyboard(page.height, pictureBox.y)
    }

    objectName: "computerScreenPage"
    color: "#050507"
    onHeightChanged: page.placeKeyboard()

    VelkComputerScreen {
        id: screenModel
        device: page.device
        name: page.name
    }
    VelkFloatScope {
        id: floating
        key: page.windowKey
    }
    // In a floating window, the page's free space moves the window.
    MouseArea {
        visible: page.windowKey !== ""
        anchors.fill: parent
        onPressed: floating.drag()
    }

    // The page's keys: key-up events are not wanted, key-down and repeats are.
    Item {
        id: keys
        objectName: "computerKeys"
        anchors.fill: parent
        focus: true
        Component.onCompleted: forceActiveFocus()
        Keys.onPressed: event => { event.accepted = screenModel.key(event.key, event.modifiers, event.text) }
    }

    // Typing through a field lets input methods compose accents and other scripts: what lands in
    // it is sent, and it goes back to its two zero-width spaces.
    TextInput {
        id: typing
        objectName: "computerTyping"
        width: 1
        height: 1
        opacity: 0
        text: screenModel.sentinel
        // The field keeps only what it types; Enter, Esc, Tab, the arrows and Ctrl shortcuts are
        // the page's keys before the field can move its cursor or drop them.
        Keys.priority: Keys.BeforeItem
        Keys.onPressed: event => { event.accepted = screenModel.typingKey(event.key, event.modifiers, event.text) }
        onTextEdited: {
            const value = typing.text
            screenModel.typed(value)
            typing.text = screenModel.sentinel
            typing.cursorPosition = typing.text.length
        }
    }

    Row {
        id: row
        anchors.fill: parent
        readonly property real box: Math.min(height * screenModel.aspect, Math.max(width - 128, 120))

        // Left rail: close, the status, and while live the picture's quality.
        VelkScreenRail {
            objectName: "screenLeftRail"
            width: (row.width - pictureBox.width) / 2
            height: row.height
            Column {
                anchors.centerIn: parent
                spacing: 12
                VelkCameraGlass {
                    width: 54
                    height: 54
                    radius: 27
                    VelkCameraButton {
                        objectName: "screenClose"
                        anchors.centerIn: parent
                        size: 42
                        iconText: VelkIcons.close
                        tooltip: "Close"
                        onClicked: page.close()
                    }
                }
                VelkCameraGlass {
                    width: 64
                    height: status.implicitHeight + 20
                    radius: 18
                    Column {
                        id: status
                        objectName: "screenStatus"
                        anchors.centerIn: parent
                        width: 56
                        spacing: 4
                        VelkLiveDot {
                            objectName: "screenLiveDot"
                            anchors.horizontalCenter: parent.horizontalCenter
                            on: screenModel.live
                        }
                        VelkText {
                            width: parent.width
                            text: page.name
                            textFormat: Text.PlainText
                            size: 11.5
                            color: "white"
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Item { width: 1; height: screenModel.live ? 4 : 0 }
                        Repeater {
                            model: screenModel.live ? screenModel.numbers : []
                            VelkText {
                                required property string modelData
                                width: 56
                                text: modelData
                                size: 10.5
                                tabular: true
                                color: Qt.rgba(1, 1, 1, 0.62)
                                horizontalAlignment: Text.AlignHCenter
                            }
                        }
                    }
                }
                VelkCameraGlass {
                    visible: screenModel.live
                    width: 54
                    height: 54
                    radius: 27
                    VelkCameraButton {
                        objectName: "screenQuality"
                        anchors.centerIn: parent
                        size: 42
                        shortText: screenModel.fullHd ? "FHD" : "HD"
                        tooltip: screenModel.fullHd ? "Sharp picture. Tap for a lighter one" : "Lighter picture. Tap for a sharp one"
                        onClicked: { screenModel.switchQuality(); page.focusPage() }
                    }
                }
                VelkCameraGlass {
                    visible: screenModel.live && screenModel.canKeep
                    width: 54
                    height: 54
                    radius: 27
                    VelkCameraButton {
                        objectName: "screenShot"
                        anchors.centerIn: parent
                        size: 42
                        iconText: VelkIcons.photoCamera
                        tooltip: "Screenshot"
                        onClicked: { screenModel.screenshot(); page.focusPage() }
                    }
                }
            }
        }

        Item {
            id: pictureBox
            objectName: "screenPictureBox"
            width: row.box
            height: row.box / screenModel.aspect
            anchors.verticalCenter: parent.verticalCenter
            onWidthChanged: screenModel.setBox(width, height)
            onHeightChanged: screenModel.setBox(width, height)
            onYChanged: page.placeKeyboard()
            Component.onCompleted: screenModel.setBox(width, height)
            // The place last tapped stays above an on-screen keyboard: the picture slides up.
            transform: Translate {
                y: -screenModel.keyboardLift
                Behavior on y {
                    NumberAnimation {
                        duration: VelkTheme.motion.scaled(260)
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                    }
                }
            }

            // Waiting: the laptop around a dark screen, with what is happening.
            VelkLaptopFrame {
                visible: !screenModel.live
                anchors.fill: parent
                glow: screenModel.state === "failed" ? "transparent" : VelkTheme.colors.accent
                Rectangle {
                    anchors.fill: parent
                    color: "#0B0B10"
                    Column {
                        anchors.centerIn: parent
                        width: parent.width - 48
                        spacing: 14
                        VelkSpinner {
                            visible: screenModel.state !== "failed"
                            anchors.horizontalCenter: parent.horizontalCenter
                            color: "white"
                        }
                        VelkIcon {
                            visible: screenModel.state === "failed"
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: VelkIcons.error
                            size: 34
                            color: Qt.rgba(1, 1, 1, 0.7)
                        }
                        VelkText {
                            objectName: "screenStatusText"
                            width: parent.width
                            text: screenModel.statusText
                            textFormat: Text.PlainText
                            size: 13.5
                            color: "white"
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                        VelkButton {
                            objectName: "screenTryAgain"
                            visible: screenModel.state === "failed"
                            anchors.horizontalCenter: parent.horizontalCenter
                            tone: "secondary"
                            text: "Try again"
                            onClicked: screenModel.retry()
                        }
                    }
                }
            }

            // Live: the picture, moved by the local pan and zoom, clipped to its box; its corners
            // are rounded while it is shown whole (where the renderer runs shaders).
            Item {
                id: picture
                objectName: "screenPicture"
                visible: screenModel.live
                Accessible.role: Accessible.Graphic
                Accessible.name: "Screen of " + page.name
                anchors.fill: parent
                clip: true
                readonly property bool rounded: screenModel.zoom <= 1
                                                && picture.GraphicsInfo.api !== GraphicsInfo.Software
                                                && picture.GraphicsInfo.api !== GraphicsInfo.Unknown
                layer.enabled: picture.rounded
                layer.effect: VelkRoundCorners { radius: 6 }
                VelkScreenPicture {
                    objectName: "screenTexture"
                    x: screenModel.panX
                    y: screenModel.panY
                    width: parent.width * screenModel.zoom
                    height: parent.height * screenModel.zoom
                    view: screenModel.view
                }
                MouseArea {
                    objectName: "screenMouse"
                    anchors.fill: parent
                    enabled: screenModel.controls
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    cursorShape: screenModel.controls ? Qt.CrossCursor : Qt.ArrowCursor
                    onPressed: mouse => {
                        page.focusPage()
                        screenModel.mouseDown(mouse.x, mouse.y, mouse.button === Qt.RightButton)
                    }
                    onPositionChanged: mouse => screenModel.mouseMove(mouse.x, mouse.y)
                    onReleased: mouse => { if (mouse.button === Qt.LeftButton) screenModel.mouseUp(mouse.x, mouse.y) }
                    onCanceled: screenModel.mouseUp(mouseX, mouseY, true)
                    // A touchpad tells the distance its fingers moved (a pan); a wheel only its notches.
                    onWheel: wheel => {
                        if (wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0)
                            screenModel.panBy(wheel.pixelDelta.x, wheel.pixelDelta.y)
                        else
                            screenModel.wheel(wheel.angleDelta.x, wheel.angleDelta.y)
                    }
                }
                // Over the mouse area: Qt Quick hands a touch to the topmost item that takes it, and
                // one that takes only mouse buttons gets it as a mouse press, so fingers would drive
                // the pointer instead of the gestures. The mouse, the wheel and hovering pass through.
                MultiPointTouchArea {
                    anchors.fill: parent
                    enabled: screenModel.controls
                    mouseEnabled: false
                    onPressed: points => page.fingersDown(points)
                    onUpdated: points => page.fingersMoved(points)
                    onReleased: points => page.fingersUp(points, false)
                    onCanceled: points => page.fingersUp(points, true)
                }

                // The plain trackpad surface, when the picture is hidden.
                Rectangle {
                    objectName: "screenTrackpad"
                    visible: screenModel.padOnly
                    anchors.fill: parent
                    radius: 6
                    color: "#101016"
                    Column {
                        anchors.centerIn: parent
                        spacing: 6
                        VelkText { anchors.horizontalCenter: parent.horizontalCenter; text: "Trackpad"; color: "white"; size: 18 }
                        VelkText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "The pointer moves on the computer"
                            color: Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    Repeater {
                        model: screenModel.glows
                        Rectangle {
                            required property var modelData
                            x: modelData.x - 36
                            y: modelData.y - 36
                            width: 72
                            height: 72
                            radius: 36
                            gradient: Gradient {
                                GradientStop { position: 0; color: Qt.alpha(VelkTheme.colors.accent, 0.38) }
                                GradientStop { position: 1; color: "transparent" }
                            }
                        }
                    }
                    MultiPointTouchArea {
                        anchors.fill: parent
                        enabled: screenModel.controls
                        mouseEnabled: false
                        onPressed: points => page.fingersDown(points)
                        onUpdated: points => page.fingersMoved(points)
                        onReleased: points => page.fingersUp(points, false)
                        onCanceled: points => page.fingersUp(points, true)
                    }
                }

                // Without the other computer's leave nothing is sent; this says why. It fades in.
                VelkCameraGlass {
                    objectName: "screenControlsOff"
                    opacity: screenModel.controls ? 0 : 1
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260) } }
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 12
                    height: notice.implicitHeight + 24
                    radius: 18
                    Row {
                        id: notice
                        anchors.centerIn: parent
                        width: parent.width - 32
                        spacing: 12
                        VelkIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: VelkIcons.info
                            size: 22
                            color: "white"
                        }
                        VelkText {
                            objectName: "screenControlsOffText"
                            width: parent.width - 34 - openControls.width - 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: "To work " + page.name + " from here, turn on " + page.controlsSetting + " in Parvolan's settings on it"
                            textFormat: Text.PlainText
                            color: "white"
                            wrapMode: Text.Wrap
                        }
                        VelkButton {
                            id: openControls
                            objectName: "screenOpenControls"
                            anchors.verticalCenter: parent.verticalCenter
                            tone: "secondary"
                            small: true
                            text: "Open on " + page.name
                            onClicked: {
                                screenModel.openControls()
                                page.toast("On " + page.name + ", turn on " + page.controlsSetting + " in Parvolan's settings")
                            }
                        }
                    }
                }
            }
        }

        // Right rail: the keyboard and the shortcuts; inert unless the screen can be worked.
        VelkScreenRail {
            objectName: "screenRightRail"
            width: (row.width - pictureBox.width) / 2
            height: row.height
            opacity: screenModel.live && screenModel.controls ? 1 : 0.35
            enabled: screenModel.live && screenModel.controls
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
            VelkCameraGlass {
                anchors.centerIn: parent
                width: 54
                height: rightButtons.implicitHeight + 12
                radius: 27
                Column {
                    id: rightButtons
                    anchors.centerIn: parent
                    spacing: 2
                    VelkCameraButton {
                        objectName: "screenKeyboard"
                        size: 42
                        iconText: VelkIcons.dialpad
                        tooltip: "Keyboard"
                        active: typing.activeFocus
                        onClicked: {
                            if (typing.activeFocus) {
                                keys.forceActiveFocus()
                            } else {
                                typing.forceActiveFocus()
                                screenModel.showKeyboard()
                            }
                        }
                    }
                    VelkCameraButton {
                        objectName: "screenShortcuts"
                        size: 42
                        iconText: VelkIcons.apps
                        tooltip: "Shortcuts"
                        active: page.shortcutsOpen
                        onClicked: { page.shortcutsOpen = !page.shortcutsOpen; page.guide = false }
                    }
                    VelkCameraButton {
                        objectName: "screenGuide"
                        size: 42
                        iconText: VelkIcons.info
                        tooltip: "Work it like"
                        active: page.guide
                        onClicked: { page.guide = !page.guide; page.shortcutsOpen = false }
                    }
                    VelkCameraButton {
                        objectName: "screenWhole"
                        visible: screenModel.zoom > 1.01 && !screenModel.padOnly
                        size: 42
                        iconText: VelkIcons.openInFull
                        tooltip: "Whole screen"
                        onClicked: screenModel.wholeScreen()
                    }
                }
            }
        }
    }

    // The shortcuts panel, beside the right rail, from 12 below the page's top to 12 above its
    // foot; its rows scroll where the page is too low for them.
    VelkCameraGlass {
        objectName: "screenShortcutsPanel"
        visible: page.shortcutsOpen
        anchors.right: parent.right
        anchors.rightMargin: 72
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        width: 260
        radius: 18
        Flickable {
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            contentHeight: panel.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: panel
                width: parent.width
                Repeater {
                    model: screenModel.shortcuts
                    Rectangle {
                        id: shortcutRow
                        required property var modelData
                        width: panel.width
                        height: 40
                        radius: 10
                        color: hover.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                        HoverHandler { id: hover }
                        TapHandler {
                            onTapped: {
                                screenModel.choose(shortcutRow.modelData.key)
                                page.shortcutsOpen = false
                                keys.forceActiveFocus()
                            }
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: shortcutRow.modelData.label
                        VelkIcon {
                            id: shortcutIcon
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: shortcutRow.modelData.icon
                            size: 18
                            color: "white"
                        }
                        VelkText {
                            anchors.left: shortcutIcon.right
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: shortcutRow.modelData.label
                            color: "white"
                        }
                        VelkText {
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: shortcutRow.modelData.hint
                            color: Qt.rgba(1, 1, 1, 0.55)
                        }
                    }
                }
            }
        }
    }

    // The gesture guide: how fingers work the screen, touch or trackpad, and the picture hidden.
    VelkCameraGlass {
        objectName: "screenGuidePanel"
        visible: page.guide
        anchors.right: parent.right
        anchors.rightMargin: 72
        anchors.verticalCenter: parent.verticalCenter
        width: 300
        height: guideColumn.implicitHeight + 28
        radius: 18
        Column {
            id: guideColumn
            anchors.centerIn: parent
            width: parent.width - 28
            spacing: 10
            VelkText { text: "Work it like"; color: "white"; size: 15; weight: Font.DemiBold }
            VelkSegmented {
                width: parent.width
                small: true
                options: [{ value: true, label: "Trackpad" }, { value: false, label: "Touch" }]
                value: screenModel.padMode
                onPicked: value => screenModel.setMode(value)
            }
            Repeater {
                model: screenModel.guide
                Item {
                    id: guideRow
                    required property var modelData
                    width: guideColumn.width
                    height: 26
                    VelkText { anchors.verticalCenter: parent.verticalCenter; text: guideRow.modelData.label; color: "white" }
                    VelkText {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: guideRow.modelData.how
                        color: Qt.rgba(1, 1, 1, 0.6)
                    }
                }
            }
            Item {
                visible: screenModel.padMode
                width: parent.width
                height: 36
                VelkText { anchors.verticalCenter: parent.verticalCenter; text: "Hide the picture"; color: "white" }
                VelkCameraButton {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 32
                    label: screenModel.padOnly ? "On" : "Off"
                    active: screenModel.padOnly
                    tooltip: "Hide the picture"
                    onClicked: screenModel.setPadOnly(!screenModel.padOnly)
                }
            }
            VelkButton {
                tone: "secondary"
                small: true
                text: "Close"
                onClicked: page.guide = false
            }
        }
    }

    Component.onDestruction: screenModel.close()
}
