import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Video

// The full-screen video player: the picture, fitted or filled, with its own chrome over it.
// Tap to show or hide the controls, double-tap a side to skip 10 s, press and hold to play at
// 2× (right half) or 0.5× (left half), pinch to zoom. Keys: Space or K plays or pauses, J and
// L skip back and forward (Space here pauses rather than closing the viewer). The player never
// pauses or drops the controller itself.
Item {
    id: cinema

    property VideoController controller: null
    property string title: ""
    property url poster: ""
    // Whether a file-actions button shows (the page has actions for the file).
    property bool hasFileActions: false
    // Whether the cast button shows (the file can be handed to a cast receiver).
    property bool canCast: false
    // Room at the top that belongs to the window (its own buttons): the top bar starts below.
    property real topInset: 0
    // Room at the top and bottom that the page's own bars cover: the picture fits between them.
    property real pictureInsetTop: 0
    property real pictureInsetBottom: 0
    // The picture surface, so a page can ask where the picture is.
    readonly property alias surface: surface
    readonly property alias model: model
    readonly property bool compact: cinema.width < 480

    signal back()
    signal fileActions()
    signal cast()
    signal zoomed(bool zoomed)

    clip: true
    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: cinema.title

    CinemaVideoModel {
        id: model
        controller: cinema.controller
        shown: cinema.visible
        onZoomedChanged: zoomed => cinema.zoomed(zoomed)
        onZoomBackStarted: {
            zoomBack.stop()
            cinema.zoomBackProgress = 0
            zoomBack.start()
        }
    }
    property real zoomBackProgress: 0
    onZoomBackProgressChanged: model.zoomBackStep(cinema.zoomBackProgress)
    NumberAnimation {
        id: zoomBack
        target: cinema
        property: "zoomBackProgress"
        from: 0
        to: 1
        duration: VelkTheme.motion.scaled(280)
    }

    Keys.onPressed: event => {
        if (event.modifiers !== Qt.NoModifier)
            return
        if (event.key === Qt.Key_K || event.key === Qt.Key_Space) {
            model.toggle()
        } else if (event.key === Qt.Key_J || event.key === Qt.Key_L) {
            // A key shows where it took the video.
            model.show()
            const forward = event.key === Qt.Key_L
            model.skipBy(forward ? 1 : -1, Qt.point(cinema.width * (forward ? 0.8 : 0.2), cinema.height / 2))
        } else {
            return
        }
        event.accepted = true
    }

    // Until the picture really starts, whatever is under the player (the page's poster) shows.
    Rectangle {
        anchors.fill: parent
        color: "black"
        visible: model.started
    }

    // The picture: its size times the fit scale, centred; the zoom scales the whole box about
    // its corner and then moves it.
    Item {
        id: zoomLayer
        anchors.fill: parent
        transform: [
            Scale {
                xScale: model.zoomScale
                yScale: model.zoomScale
            },
            Translate {
                x: model.zoomOffset.x
                y: model.zoomOffset.y
            }
        ]

        Item {
            id: picture
            readonly property size natural: cinema.controller && cinema.controller.pictureSize.width > 0
                                            && cinema.controller.pictureSize.height > 0
                                            ? cinema.controller.pictureSize : Qt.size(16, 9)
            // Between the bars the page around the player keeps over it, so none of the frame
            // lies under them.
            readonly property real room: Math.max(1, cinema.height - cinema.pictureInsetTop - cinema.pictureInsetBottom)
            readonly property real fit: model.cinemaScale(picture.natural.width, picture.natural.height,
                                                          cinema.width, picture.room)
            width: picture.natural.width * picture.fit
            height: picture.natural.height * picture.fit
            x: (cinema.width - picture.width) / 2
            y: cinema.pictureInsetTop + (picture.room - picture.height) / 2

            VelkVideoSurface {
                id: surface
                objectName: "cinemaSurface"
                anchors.fill: parent
                controller: cinema.controller
            }
            Image {
                anchors.fill: parent
                source: cinema.poster
                visible: String(cinema.poster) !== "" && opacity > 0
                fillMode: Image.PreserveAspectCrop
                opacity: model.started ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(200) } }
            }
        }
    }

    // The hand on the picture: taps, holds, and with a zoomed picture one-finger panning.
    MouseArea {
        id: hand
        objectName: "cinemaHand"
        anchors.fill: parent
        pressAndHoldInterval: 500
        property point pressedAt
        property bool moved: false
        property bool held: false
        property bool panning: false
        onPressed: mouse => {
            cinema.forceActiveFocus()
            model.pointerDown()
            hand.pressedAt = Qt.point(mouse.x, mouse.y)
            hand.moved = false
            hand.held = false
            hand.panning = false
        }
        onPositionChanged: mouse => {
            if (!hand.moved && Math.hypot(mouse.x - hand.pressedAt.x, mouse.y - hand.pressedAt.y) > 8) {
                hand.moved = true
                if (!hand.held && model.pinchMayWin(1)) {
                    hand.panning = true
                    model.scaleStart(hand.pressedAt)
                }
            }
            if (hand.panning)
                model.scaleUpdate(1, Qt.point(mouse.x, mouse.y), 1, cinema.width, cinema.height)
        }
        onPressAndHold: mouse => {
            if (hand.moved)
                return
            hand.held = true
            model.holdStart(mouse.x, cinema.width)
        }
        onReleased: mouse => {
            if (hand.held)
                model.holdEnd()
            else if (hand.panning)
                model.scaleEnd()
            else if (!hand.moved)
                model.tapUp(mouse.x, mouse.y, cinema.width)
            model.pointerUp()
        }
        onCanceled: {
            if (hand.held)
                model.holdEnd()
            model.pointerUp()
        }
    }
    // Two fingers zoom (a touch screen or a touchpad's pinch).
    PinchHandler {
        id: pinch
        target: null
        onActiveChanged: {
            if (pinch.active)
                model.scaleStart(pinch.centroid.position)
            else
                model.scaleEnd()
        }
        onActiveScaleChanged: {
            if (pinch.active)
                model.scaleUpdate(pinch.activeScale, pinch.centroid.position, 2, cinema.width, cinema.height)
        }
    }

    CinemaSkipFlash {
        anchors.fill: parent
        skip: model.skip
    }

    // While it plays and waits for data with the controls away, a small spinner in the middle.
    VelkSpinner {
        anchors.centerIn: parent
        size: 28
        stroke: 2.4
        color: "white"
        visible: !model.controlsVisible && !!cinema.controller && cinema.controller.playing
                 && cinema.controller.buffering
    }

    // The zoom badge, or the speed pill during a hold.
    Rectangle {
        id: badge
        readonly property bool holdShown: model.holding
        readonly property bool zoomShown: model.zoomScale > 1.01
        anchors.horizontalCenter: parent.horizontalCenter
        y: 72
        visible: opacity > 0
        opacity: badge.holdShown || badge.zoomShown ? 1 : 0
        scale: opacity > 0.5 ? 1 : 0.88
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(200) } }
        width: badgeRow.implicitWidth + 28
        height: 36
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.6)
        Accessible.role: badge.holdShown || model.pinching ? Accessible.StaticText : Accessible.Button
        Accessible.name: badge.holdShown ? badgeText.text : model.pinching ? badgeText.text : "Reset zoom"
        Accessible.onPressAction: model.resetZoom()
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            CinemaGlyphs {
                visible: badge.holdShown
                kind: model.holdSpeed >= 1 ? "forward" : "back"
                size: 18
                anchors.verticalCenter: parent.verticalCenter
            }
            VelkIcon {
                visible: !badge.holdShown
                glyph: VelkIcons.openInFull
                size: 16
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            VelkText {
                id: badgeText
                role: "label"
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
                text: badge.holdShown
                      ? (model.holdSpeed >= 1 ? "2" + "×  " + "faster" : "0.5" + "×  " + "slower")
                      : model.zoomScale.toFixed(1) + "×" + (model.pinching ? "" : "  ·  Reset")
            }
        }
        TapHandler {
            enabled: !badge.holdShown && !model.pinching
            onTapped: model.resetZoom()
        }
    }

    // The controls: they fade together and take no input while hidden.
    Item {
        id: controls
        objectName: "cinemaControls"
        anchors.fill: parent
        opacity: model.controlsVisible ? 1 : 0
        visible: opacity > 0
        enabled: model.controlsVisible
        Behavior on opacity {
            NumberAnimation { duration: VelkTheme.motion.scaled(240); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
        }
        readonly property real side: cinema.compact ? 12 : 28

        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.45) }
                GradientStop { position: 0.25; color: "transparent" }
                GradientStop { position: 0.65; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
            }
        }

        CinemaTopBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: controls.side
            anchors.rightMargin: controls.side
            anchors.topMargin: 12 + cinema.topInset
            title: cinema.title
            subtitle: model.subtitle
            hasFileActions: cinema.hasFileActions
            canCast: cinema.canCast
            onBack: cinema.back()
            onFileActions: cinema.fileActions()
            onCast: cinema.cast()
            onHolding: down => down ? model.pointerDown() : model.pointerUp()
        }

        CinemaTransport {
            anchors.centerIn: parent
            compact: cinema.compact
            playing: !!cinema.controller && cinema.controller.playing
            buffering: !!cinema.controller && cinema.controller.buffering
            onSkip: direction => model.skipBy(direction, Qt.point(cinema.width * (direction < 0 ? 0.2 : 0.8),
                                                                  cinema.height / 2))
            onToggle: model.toggle()
            onHolding: down => down ? model.pointerDown() : model.pointerUp()
        }

        CinemaBottomPanel {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: controls.side
            anchors.rightMargin: controls.side
            anchors.bottomMargin: 16
            model: model
            controller: cinema.controller
            live: model.controlsVisible && !VelkTheme.motion.animationsDisabled
            onHolding: down => down ? model.pointerDown() : model.pointerUp()
        }
    }
}
