import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The flash of a skip: on the side of the skip, a half oval bulging towards the middle with a
// white glow, a ripple growing from where the tap was, and the run's seconds ("10s", "20s", …).
// It takes no input.
Item {
    id: flash

    // { direction, seconds, count, x, y } of the running skip, or empty.
    property var skip: ({})
    readonly property bool running: flash.skip.direction !== undefined
    // The skip shown: kept while the flash fades out after the run ended.
    property var shown: ({})
    onSkipChanged: {
        if (!flash.running)
            return
        const restart = flash.shown.count !== flash.skip.count || flash.shown.direction !== flash.skip.direction
        flash.shown = flash.skip
        if (restart) {
            ripple.restart()
            kick.restart()
        }
    }

    opacity: flash.running ? 1 : 0
    visible: opacity > 0 && flash.shown.direction !== undefined
    Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(flash.running ? 140 : 320) } }

    Item {
        id: half
        readonly property bool forward: flash.shown.direction > 0
        width: flash.width * 0.4
        height: flash.height
        x: half.forward ? flash.width - half.width : 0
        clip: true

        // An oval twice the half's width, from -0.2 to 1.2 of the height, centred on the outer edge.
        Rectangle {
            x: half.forward ? 0 : -half.width
            y: -0.2 * half.height
            width: 2 * half.width
            height: 1.4 * half.height
            radius: Math.min(width, height) / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, half.forward ? 0.04 : 0.18) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, half.forward ? 0.18 : 0.04) }
            }
        }

        Rectangle {
            id: disc
            property real t: 0
            readonly property real largest: Math.max(half.width, half.height)
            x: (flash.shown.x || 0) - half.x - width / 2
            y: (flash.shown.y || 0) - height / 2
            width: 2 * largest * t
            height: width
            radius: width / 2
            color: "white"
            opacity: t > 0 && t < 1 ? (1 - t) * 0.22 : 0
            NumberAnimation {
                id: ripple
                target: disc
                property: "t"
                from: 0
                to: 1
                running: false
                duration: VelkTheme.motion.scaled(520)
                easing.type: Easing.OutCubic
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 4
            CinemaGlyphs {
                id: glyph
                anchors.horizontalCenter: parent.horizontalCenter
                kind: half.forward ? "forward" : "back"
                size: 34
                property real k: 1
                rotation: (1 - glyph.k) * (half.forward ? 12 : -12)
                scale: 1 + (1 - glyph.k) * 0.15
                NumberAnimation {
                    id: kick
                    target: glyph
                    property: "k"
                    from: 0
                    to: 1
                    running: false
                    duration: VelkTheme.motion.scaled(420)
                    easing.type: Easing.OutBack
                }
            }
            VelkText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: (flash.shown.seconds || 0) + "s"
                role: "title"
                font.weight: Font.Bold
                color: "white"
            }
        }
    }
}
