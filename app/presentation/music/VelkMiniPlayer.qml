import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// The mini player: art, title and second line, a play button ringed by the progress, next and
// close. Pull it up (or tap it) for the full player, push it down to close the music, swipe
// sideways for the next or previous track.
Item {
    id: mini

    required property var music
    property bool reduceMotion: VelkTheme.motion.animationsDisabled
    // The downward pull and the sideways slide of the title, in pixels.
    property real sink: 0
    property real slide: 0
    property bool closing: false
    property bool switching: false
    readonly property real travel: Math.max(1, mini.width - 146)

    signal expand()

    objectName: "miniPlayer"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Mini player, " + (mini.music ? mini.music.title : "")
    transform: Translate { y: mini.sink }
    opacity: Math.max(0, Math.min(1, 1 - mini.sink / 115.2))

    function rubber(x, limit) {
        const sign = x < 0 ? -1 : 1
        return sign * limit * (1 - 1 / (Math.abs(x) * 0.55 / limit + 1))
    }
    function dismiss() {
        mini.closing = true
        if (mini.reduceMotion) {
            mini.music.closePlayer()
            return
        }
        sinkAway.start()
    }
    function change(direction) {
        if (direction < 0)
            mini.music.playNext()
        else
            mini.music.playPrevious(false)
    }
    function switchTrack(direction) {
        if (mini.reduceMotion) {
            mini.slide = 0
            mini.change(direction)
            return
        }
        mini.switching = true
        slideOut.to = direction * mini.travel
        slideOut.direction = direction
        slideOut.start()
    }

    NumberAnimation {
        id: sinkAway
        target: mini; property: "sink"; to: 115.2; duration: 300; easing.type: Easing.OutCubic
        onFinished: mini.music.closePlayer()
        onStopped: if (mini.closing) mini.music.closePlayer()
    }
    NumberAnimation { id: settleSink; target: mini; property: "sink"; to: 0; duration: 340; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
    NumberAnimation { id: settleSlide; target: mini; property: "slide"; to: 0; duration: 340; easing.type: Easing.OutCubic }
    NumberAnimation {
        id: slideOut
        property int direction: 0
        target: mini; property: "slide"; duration: 300; easing.type: Easing.OutCubic
        onFinished: {
            mini.change(slideOut.direction)
            mini.switching = false
            mini.slide = -slideOut.direction * mini.travel
            settleSlide.start()
        }
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 22
        color: VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.hairline
    }
    VelkSoftShadow { anchors.fill: surface; radius: 22; z: -1 }

    DragHandler {
        id: drag
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchScreen | PointerDevice.Stylus
        property string axis: ""
        property real rawDy: 0
        property real rawDx: 0
        onActiveChanged: {
            if (drag.active) {
                drag.axis = ""
                settleSink.stop()
                settleSlide.stop()
                drag.rawDy = mini.sink
                drag.rawDx = mini.slide
                return
            }
            const v = drag.axis === "y" ? drag.centroid.velocity.y : drag.centroid.velocity.x
            if (drag.axis === "y" && !mini.closing) {
                if (v < -300 || (v < 300 && drag.rawDy < -28.8)) {
                    mini.expand()
                    settleSink.start()
                } else if (v > 500 || (v > -150 && mini.sink > 32.4)) {
                    mini.dismiss()
                } else {
                    settleSink.start()
                }
            } else if (drag.axis === "x" && !mini.closing && !mini.switching) {
                let direction = 0
                if (Math.abs(v) > 700) {
                    direction = v < 0 ? -1 : 1
                    // A fling against a title already pulled the other way changes nothing.
                    if ((direction < 0 && mini.slide >= 1) || (direction > 0 && mini.slide <= -1))
                        direction = 0
                }
                else if (Math.abs(mini.slide) > 0.3 * mini.width)
                    direction = mini.slide < 0 ? -1 : 1
                const exists = direction < 0 ? mini.music.hasNext : direction > 0 ? mini.music.hasPrevious : false
                if (direction !== 0 && exists)
                    mini.switchTrack(direction)
                else
                    settleSlide.start()
            }
        }
        onTranslationChanged: {
            if (mini.closing)
                return
            if (drag.axis === "")
                drag.axis = Math.abs(drag.translation.y) >= Math.abs(drag.translation.x) ? "y" : "x"
            if (drag.axis === "y") {
                const dy = drag.rawDy + drag.translation.y
                mini.sink = dy >= 0 ? dy : mini.rubber(dy, 36)
            } else if (!mini.switching) {
                const dx = drag.rawDx + drag.translation.x
                const exists = dx < 0 ? mini.music.hasNext : mini.music.hasPrevious
                mini.slide = exists ? dx : mini.rubber(dx, mini.width / 3)
            }
        }
    }
    TapHandler { onTapped: mini.expand() }

    // Left out while the art of a closing viewer flies into its place.
    property bool artHidden: false
    readonly property rect artRect: Qt.rect(miniArt.x, miniArt.y, miniArt.width, miniArt.height)
    VelkMusicArt {
        id: miniArt
        objectName: "miniArt"
        x: 12; y: 12; width: 48; height: 48
        radius: 12
        opacity: mini.artHidden ? 0 : 1
        path: mini.music ? mini.music.currentPath : ""
    }

    Column {
        x: 72 + mini.slide
        anchors.verticalCenter: parent.verticalCenter
        width: mini.width - 72 - 146
        opacity: 1 - 0.6 * Math.min(1, Math.abs(mini.slide) / mini.travel)
        spacing: 2
        VelkText {
            objectName: "miniTitle"
            width: parent.width
            role: "label"
            weight: Font.DemiBold
            text: mini.music ? mini.music.title : ""
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        VelkText {
            objectName: "miniSubtitle"
            width: parent.width
            role: "bodySmall"
            color: VelkTheme.colors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
            text: !mini.music ? ""
                : mini.music.error !== "" && !mini.music.ready ? "Playback unavailable"
                : mini.music.loading ? "Getting ready"
                : mini.music.subtitle
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Item {
            width: 44; height: 44
            anchors.verticalCenter: parent.verticalCenter
            Canvas {
                id: ring
                anchors.fill: parent
                property real fraction: mini.music && mini.music.duration > 0
                                        ? Math.max(0, Math.min(1, mini.music.position / mini.music.duration)) : 0
                onFractionChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 2.6
                    ctx.strokeStyle = VelkTheme.colors.hairline
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 1.3, 0, 2 * Math.PI)
                    ctx.stroke()
                    if (!(mini.music && mini.music.duration > 0))
                        return
                    ctx.strokeStyle = VelkTheme.colors.accent
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 1.3, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * ring.fraction)
                    ctx.stroke()
                }
            }
            VelkMusicButton {
                objectName: "miniPlay"
                anchors.centerIn: parent
                size: 40; iconSize: 22
                label: mini.music && mini.music.playing ? "Pause audio" : "Play audio"
                shape: mini.music && mini.music.playing ? "pause" : "play"
                onClicked: mini.music.toggle()
            }
        }
        VelkMusicButton {
            objectName: "miniNext"
            anchors.verticalCenter: parent.verticalCenter
            size: 42; iconSize: 26
            label: "Next track"
            shape: "next"
            enabled: mini.music ? mini.music.hasNext : false
            onClicked: mini.music.playNext()
        }
        VelkMusicButton {
            objectName: "miniClose"
            anchors.verticalCenter: parent.verticalCenter
            size: 38; iconSize: 18
            label: "Close player"
            iconText: VelkIcons.close
            onClicked: mini.music.closePlayer()
        }
    }
}
