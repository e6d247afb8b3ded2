import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Video

// The bottom of the chrome: position and length, the seek bar, and the settings strip (loop,
// mute, speed) that the speed choices replace while they are open.
Column {
    id: panel

    property CinemaVideoModel model: null
    property VideoController controller: null
    // Whether the time follows the player: only while the chrome shows, so the hidden chrome
    // does not redraw on every frame.
    property bool live: true

    signal holding(bool down)

    spacing: 6

    // The player's values, frozen while the chrome is hidden.
    readonly property real length: panel.controller ? panel.controller.length : 0
    property real position: 0
    Binding {
        target: panel
        property: "position"
        when: panel.live || seek.pressed
        value: panel.controller ? panel.controller.position : 0
        restoreMode: Binding.RestoreNone
    }

    Item {
        width: parent.width
        height: 18
        VelkText {
            anchors.left: parent.left
            text: panel.model.timeText(seek.pressed ? seek.value : panel.position)
            role: "meta"
            color: "white"
        }
        VelkText {
            anchors.right: parent.right
            text: panel.model.timeText(panel.length)
            role: "meta"
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }

    T.Slider {
        id: seek
        objectName: "cinemaSeek"
        width: parent.width
        height: 28
        from: 0
        to: Math.max(1, panel.length)
        enabled: panel.length > 0
        live: true
        focusPolicy: Qt.StrongFocus
        stepSize: 10000
        Accessible.name: "Video position " + panel.model.timeText(seek.value)
        // Follows the player except while dragged; a drag asks for the place only on release.
        Binding on value {
            when: !seek.pressed
            value: Math.min(Math.max(panel.position, 0), Math.max(1, panel.length))
        }
        onPressedChanged: {
            panel.holding(seek.pressed)
            if (!seek.pressed)
                panel.model.seekTo(Math.round(seek.value))
        }
        onMoved: if (!seek.pressed) panel.model.seekTo(Math.round(seek.value))
        background: Rectangle {
            x: seek.leftPadding
            y: seek.topPadding + seek.availableHeight / 2 - height / 2
            width: seek.availableWidth
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.25)
            Rectangle {
                width: seek.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: "white"
            }
        }
        handle: Rectangle {
            x: seek.leftPadding + seek.visualPosition * (seek.availableWidth - width)
            y: seek.topPadding + seek.availableHeight / 2 - height / 2
            width: seek.pressed ? 18 : 14
            height: width
            radius: width / 2
            color: "white"
            visible: seek.enabled
            VelkFocusRing { shown: seek.visualFocus }
        }
    }

    // The strip, scaled down (never up) to fit one line.
    Item {
        width: parent.width
        height: 44
        clip: true
        Item {
            id: strip
            readonly property Item face: panel.model && panel.model.speedsOpen ? speeds : settings
            anchors.centerIn: parent
            width: strip.face.implicitWidth
            height: 36
            scale: Math.min(1, parent.width / Math.max(1, strip.face.implicitWidth))

            Row {
                id: settings
                objectName: "cinemaSettings"
                spacing: 8
                opacity: panel.model && !panel.model.speedsOpen ? 1 : 0
                visible: opacity > 0
                y: opacity < 1 ? 36 * 0.35 * (1 - opacity) : 0
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(settings.opacity < 0.5 ? 180 : 120) } }
                CinemaPill {
                    glyph: VelkIcons.sync
                    label: "Loop"
                    semantics: "Loop video"
                    hasToggle: true
                    toggled: !!panel.controller && panel.controller.looping
                    active: pill.toggled
                    id: pill
                    onClicked: panel.model.toggleLoop()
                    onDownChanged: panel.holding(pill.down)
                }
                CinemaPill {
                    id: mute
                    readonly property bool muted: !!panel.controller && panel.controller.volume === 0
                    glyph: VelkIcons.volumeUp
                    label: "Mute"
                    semantics: "Mute video"
                    hasToggle: true
                    toggled: mute.muted
                    active: mute.muted
                    onClicked: panel.model.toggleMute()
                    onDownChanged: panel.holding(mute.down)
                    // A slash over the speaker while muted.
                    Rectangle {
                        visible: mute.muted
                        x: 14
                        y: mute.height / 2 - 1
                        width: 22
                        height: 2
                        rotation: -45
                        color: "black"
                    }
                }
                CinemaPill {
                    id: speed
                    readonly property string speedText: panel.model ? panel.model.speedLabel(panel.model.currentSpeed) : ""
                    glyph: VelkIcons.schedule
                    label: speed.speedText
                    semantics: "Playback speed " + speed.speedText
                    active: !!panel.model && panel.model.currentSpeed !== 1
                    onClicked: panel.model.openSpeeds()
                    onDownChanged: panel.holding(speed.down)
                }
            }

            Row {
                id: speeds
                objectName: "cinemaSpeeds"
                spacing: 6
                opacity: panel.model && panel.model.speedsOpen ? 1 : 0
                visible: opacity > 0
                y: opacity < 1 ? 36 * 0.35 * (1 - opacity) : 0
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(speeds.opacity < 0.5 ? 180 : 120) } }
                Repeater {
                    model: panel.model ? panel.model.speedChoices() : []
                    // qmllint disable unqualified
                    delegate: CinemaPill {
                        id: choice
                        required property var modelData
                        readonly property string speedText: panel.model.speedLabel(choice.modelData)
                        label: choice.speedText
                        semantics: "Play at " + choice.speedText
                        active: !!panel.model && panel.model.currentSpeed === choice.modelData
                        onClicked: panel.model.setSpeed(choice.modelData)
                        onDownChanged: panel.holding(choice.down)
                    }
                }
                CinemaPill {
                    id: closeSpeeds
                    glyph: VelkIcons.close
                    semantics: "Close speed choices"
                    onClicked: panel.model.closeSpeeds()
                    onDownChanged: panel.holding(closeSpeeds.down)
                }
            }
        }
    }
}
