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
    readonly property alias screen: viewer
    signal closeRequested()

    function close() {
        viewer.close()
        page.closeRequested()
    }
    function press(key) {
        viewer.button(key)
        keys.forceActiveFocus()
    }

    objectName: "screenViewerPage"
    color: "#07070A"

    VelkScreenViewer {
        id: viewer
        device: page.device
        name: page.name
        onCloseWanted: page.close()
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
                    onWidthChanged: viewer.setBox(width, height)
                    onHeightChanged: viewer.setBox(width, height)
                    VelkScreenPicture { anchors.fill: parent; view: viewer.view }
                    MouseArea {
                        anchors.fill: parent
                        enabled: viewer.controls
                        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                        cursorShape: viewer.controls ? Qt.CrossCursor : Qt.ArrowCursor
                        onPressed: mouse => { keys.forceActiveFocus(); viewer.pointerDown(0, mouse.x, mouse.y, mouse.button) }
                        onPositionChanged: mouse => viewer.pointerMove(0, mouse.x, mouse.y)
                        onReleased: mouse => viewer.pointerUp(0, mouse.x, mouse.y)
                        onCanceled: viewer.pointerUp(0, 0, 0, true)
                        onWheel: wheel => viewer.wheel(wheel.x, wheel.y, wheel.angleDelta.x, wheel.angleDelta.y)
                    }
                    // The finger mark where the touch is.
                    Rectangle {
                        visible: viewer.fingerShown
                        width: 34; height: 34; radius: 17
                        x: viewer.fingerX * picture.width - 17
                        y: viewer.fingerY * picture.height - 17
                        color: Qt.rgba(1, 1, 1, 0.22)
                        border.width: 1.5
                        border.color: Qt.rgba(1, 1, 1, 0.7)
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
                            { key: "back", icon: VelkIcons.arrowBack, tip: "Back (Esc, right click)" },
                            { key: "home", icon: VelkIcons.home, tip: "Home" },
                            { key: "recents", icon: VelkIcons.apps, tip: "Recent apps" },
                            { key: "notifications", icon: VelkIcons.notifications, tip: "Notifications" },
                            { key: "quick", icon: VelkIcons.settings, tip: "Quick settings" },
                            { key: "volumeUp", icon: VelkIcons.add, tip: "Volume up" },
                            { key: "volumeDown", icon: VelkIcons.remove, tip: "Volume down" },
                            { key: "shot", icon: VelkIcons.image, tip: "Screenshot on the phone" },
                            { key: "lock", icon: VelkIcons.key, tip: "Lock the phone" },
                            { key: "power", icon: VelkIcons.block, tip: "Power menu" }
                        ]
                        VelkCameraButton {
                            required property var modelData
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

        // Below the picture: the hint for the first seconds, or why nothing can be worked.
        Item {
            visible: framed.visible
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64
            VelkText {
                visible: viewer.controls && page.hint
                anchors.centerIn: parent
                text: "Click to tap  ·  Drag to swipe  ·  Scroll to scroll  ·  Type to write  ·  Right click is Back"
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            Row {
                visible: !viewer.controls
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

    Component.onDestruction: viewer.close()
}
