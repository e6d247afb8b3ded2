import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Video

// The floating video: a small window above every page that keeps the handed-over video
// playing. It grows out of where the picture was into a corner, can be dragged to any corner,
// flung away to close, pinched or tapped open to go back to the viewer, and paused or closed
// with its two buttons. It pauses whenever the program leaves the foreground.
Item {
    id: overlay

    readonly property VideoController controller: VelkVideoPip ? VelkVideoPip.controller : null
    // Whether a viewer may open now (none is open already); a tap or pinch grows the window only then.
    property bool canOpen: true
    // Where the window's top may start (below a title bar or toolbar).
    property real topInset: 0
    // The top of the mini player while it shows, else -1.
    property real miniPlayerTop: -1

    // Asks the program to open the viewer on `path`, which takes the player back.
    signal openViewer(string path, string surfaceKey, real aspectRatio)

    // Only the window takes input; the pages under the rest stay usable.
    visible: !!overlay.controller || presence.running || overlay.presenceValue > 0

    property bool dockLeft: false
    property bool dockTop: false
    property point offset: Qt.point(0, 0)
    property point settleFrom: Qt.point(0, 0)
    property real settle: 1
    property real pinchScale: 1
    property real morph: 1
    property real grow: 0
    property real presenceValue: 0
    property bool growing: false
    property bool closing: false
    property string shownPath: ""

    readonly property size videoSize: overlay.controller && overlay.controller.pictureSize.width > 0
                                      ? overlay.controller.pictureSize : Qt.size(16, 9)
    readonly property size window: Qt.size(overlay.width, overlay.height)
    readonly property size pipSize: VideoPipLayout.windowSize(overlay.window, overlay.videoSize)
    readonly property real bottomGap: VideoPipLayout.bottomGap(overlay.height, overlay.miniPlayerTop,
                                                               VelkBottomChrome.inset, 0)
    readonly property rect resting: VideoPipLayout.restingRect(overlay.window, overlay.pipSize, overlay.dockLeft,
                                                               overlay.dockTop, overlay.topInset, overlay.bottomGap)
    readonly property rect full: VideoPipLayout.fullRect(overlay.window, overlay.topInset, overlay.videoSize)
    property rect from: Qt.rect(0, 0, 0, 0)

    function eased(t) {
        // cubic (0.77, 0, 0.175, 1), close enough for drawing.
        return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2
    }
    function mix(a, b, t) { return a + (b - a) * t }

    // Follows the floating player as it comes and goes.
    onControllerChanged: overlay.sync()
    function sync() {
        overlay.offset = Qt.point(0, 0)
        overlay.pinchScale = 1
        overlay.growing = false
        overlay.closing = false
        morphAnimation.stop()
        growAnimation.stop()
        overlay.grow = 0
        if (!overlay.controller) {
            presence.stop()
            overlay.presenceValue = 0
            overlay.morph = 1
            return
        }
        overlay.shownPath = VelkVideoPip.path
        const rect = VelkVideoPip.viewerRect
        const animate = !VelkTheme.motion.animationsDisabled && rect.width > 0 && rect.height > 0
        overlay.from = rect
        if (animate) {
            overlay.morph = 0
            overlay.presenceValue = 0
            morphAnimation.restart()
            presence.from = 0
            presence.to = 1
            presence.duration = 340
            presence.restart()
        } else {
            overlay.morph = 1
            overlay.presenceValue = 1
        }
    }
    Component.onCompleted: overlay.sync()

    NumberAnimation {
        id: morphAnimation
        target: overlay
        property: "morph"
        from: 0
        to: 1
        duration: VelkTheme.motion.scaled(380)
    }
    NumberAnimation {
        id: presence
        target: overlay
        property: "presenceValue"
        onFinished: {
            if (overlay.closing) {
                overlay.closing = false
                VelkVideoPip.close()
            }
        }
    }
    NumberAnimation {
        id: growAnimation
        target: overlay
        property: "grow"
        from: 0
        to: 1
        duration: VelkTheme.motion.scaled(380)
        onFinished: {
            if (!overlay.growing)
                return
            const path = overlay.shownPath
            const aspect = overlay.controller ? overlay.controller.aspectRatio : 0
            const key = VelkVideoPip.handBack(path)
            overlay.growing = false
            overlay.openViewer(path, key, aspect)
        }
    }
    NumberAnimation {
        id: settleAnimation
        target: overlay
        property: "settle"
        from: 0
        to: 1
        duration: VelkTheme.motion.scaled(380)
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: unpinch
        target: overlay
        property: "pinchScale"
        to: 1
        duration: VelkTheme.motion.scaled(300)
        easing.type: Easing.OutBack
    }

    function startGrow() {
        if (!overlay.canOpen || overlay.growing || growAnimation.running || morphAnimation.running
                || !overlay.controller)
            return
        overlay.growing = true
        growAnimation.restart()
    }
    function close() {
        if (!overlay.controller || overlay.closing)
            return
        overlay.controller.pause()
        overlay.closing = true
        presence.from = overlay.presenceValue
        presence.to = 0
        presence.duration = 200
        presence.restart()
    }
    function toggle() {
        if (!overlay.controller)
            return
        if (overlay.controller.playing) {
            overlay.controller.pause()
        } else {
            VelkVideoPip.takeSpeaker()
            overlay.controller.play()
        }
    }
    // qmllint disable
    function released(velocity) {
        const answer = VideoPipLayout.release(overlay.pinchScale, 0, overlay.offset, velocity, overlay.window,
                                              overlay.pipSize, overlay.dockLeft, overlay.dockTop,
                                              overlay.topInset, overlay.bottomGap)
        if (answer.action === "grow") {
            overlay.startGrow()
            return
        }
        if (answer.springBack)
            unpinch.restart()
        if (answer.action === "close") {
            overlay.close()
        } else if (answer.action === "dock") {
            overlay.dockLeft = answer.dockLeft
            overlay.dockTop = answer.dockTop
            overlay.settleFrom = answer.settleFrom
            overlay.offset = Qt.point(0, 0)
            settleAnimation.restart()
        }
    }
    // qmllint enable

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: overlay.growing ? 0.3 * overlay.grow : 0
        visible: opacity > 0
    }

    Item {
        id: pip
        objectName: "videoPip"
        readonly property real m: overlay.eased(overlay.morph)
        readonly property real g: overlay.eased(overlay.grow)
        readonly property rect rest: Qt.rect(
            overlay.resting.x + overlay.offset.x + overlay.settleFrom.x * (1 - overlay.settle),
            overlay.resting.y + overlay.offset.y + overlay.settleFrom.y * (1 - overlay.settle),
            overlay.resting.width, overlay.resting.height)
        readonly property rect start: overlay.from.width > 0 ? overlay.from : overlay.full
        readonly property real restX: overlay.mix(pip.start.x, pip.rest.x, pip.m)
        readonly property real restY: overlay.mix(pip.start.y, pip.rest.y, pip.m)
        readonly property real restW: overlay.mix(pip.start.width, pip.rest.width, pip.m)
        readonly property real restH: overlay.mix(pip.start.height, pip.rest.height, pip.m)
        x: overlay.mix(pip.restX, overlay.full.x, pip.g)
        y: overlay.mix(pip.restY, overlay.full.y, pip.g)
        width: overlay.mix(pip.restW, overlay.full.width, pip.g)
        height: overlay.mix(pip.restH, overlay.full.height, pip.g)
        visible: !!overlay.controller
        readonly property real p: Math.max(0, Math.min(1, overlay.presenceValue))
        opacity: pip.p
        scale: (0.86 + 0.14 * pip.p) * overlay.pinchScale
        Accessible.role: Accessible.Button
        Accessible.name: "Video playing in a small window. Open it"
        Accessible.onPressAction: overlay.startGrow()

        VelkSoftShadow {
            anchors.fill: frame
            radius: frame.radius
            color: Qt.rgba(0, 0, 0, 0.349 * pip.m * (1 - pip.g))
            offsetY: 10 * pip.m
            blur: 24 * pip.m
        }
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: 16 * pip.m * (1 - pip.g)
            color: "black"
            clip: true

            // Made only while a video floats: a video surface starts the media framework,
            // whose first run in a fresh home scans every plugin, and a start shows no video.
            Loader {
                id: surface
                readonly property real fill: Math.max(frame.width / overlay.videoSize.width,
                                                      frame.height / overlay.videoSize.height)
                anchors.centerIn: parent
                width: overlay.videoSize.width * surface.fill
                height: overlay.videoSize.height * surface.fill
                active: !!overlay.controller
                sourceComponent: VelkVideoSurface {
                    objectName: "pipSurface"
                    // The overlay's player, reached from inside this component by its id.
                    // qmllint disable unqualified
                    controller: overlay.controller
                    // qmllint enable unqualified
                }
            }
        }

        TapHandler {
            onTapped: if (!overlay.closing) overlay.startGrow()
        }
        DragHandler {
            id: drag
            target: null
            property point last
            onActiveChanged: {
                if (drag.active) {
                    settleAnimation.stop()
                    overlay.settle = 1
                    overlay.settleFrom = Qt.point(0, 0)
                    unpinch.stop()
                    drag.last = drag.centroid.scenePosition
                } else {
                    overlay.released(drag.centroid.velocity)
                }
            }
            onCentroidChanged: {
                if (!drag.active)
                    return
                const now = drag.centroid.scenePosition
                overlay.offset = Qt.point(overlay.offset.x + now.x - drag.last.x,
                                          overlay.offset.y + now.y - drag.last.y)
                drag.last = now
            }
        }
        PinchHandler {
            id: pinch
            target: null
            onActiveScaleChanged: if (pinch.active) overlay.pinchScale = Math.max(1, Math.min(8, pinch.activeScale))
            onActiveChanged: if (!pinch.active) overlay.released(Qt.point(0, 0))
        }

        CinemaRoundButton {
            objectName: "pipPlay"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 2
            size: 32
            label: overlay.controller && overlay.controller.playing ? "Pause" : "Play"
            onClicked: overlay.toggle()
            CinemaGlyphs {
                anchors.centerIn: parent
                visible: !!overlay.controller && overlay.controller.playing
                kind: "pause"
                size: 19
            }
            VelkIcon {
                anchors.centerIn: parent
                visible: !overlay.controller || !overlay.controller.playing
                glyph: VelkIcons.playArrow
                filled: true
                color: "white"
                size: 19
            }
        }
        CinemaRoundButton {
            objectName: "pipClose"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 2
            size: 32
            label: "Close video"
            onClicked: overlay.close()
            VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.close; color: "white"; size: 19 }
        }
    }
}
