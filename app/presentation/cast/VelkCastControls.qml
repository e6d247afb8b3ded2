import QtQuick
import QtQuick.Controls
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Cast

// The controls of the running cast: the position slider with its two times, and mute, back ten
// seconds, play or pause, forward ten seconds and stop (this device takes over where it was).
Column {
    id: controls

    required property VelkCastControlsModel model
    property bool overDark: false
    readonly property color fore: controls.overDark ? "white" : VelkTheme.colors.text
    readonly property color muted: controls.overDark ? Qt.rgba(1, 1, 1, 0.6) : VelkTheme.colors.textSecondary

    spacing: 6

    component Round: Rectangle {
        id: round
        property string glyph: ""
        property string label: ""
        property bool filled: false
        property bool live: true
        property color fore: "white"
        property color inner: "black"
        signal tapped()
        width: 44
        height: width
        radius: width / 2
        color: round.filled ? round.fore : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: round.label
        VelkIcon {
            anchors.centerIn: parent
            glyph: round.glyph
            size: round.width * 0.52
            color: round.filled ? round.inner
                                : round.live ? round.fore : Qt.rgba(round.fore.r, round.fore.g, round.fore.b, 0.35)
        }
        MouseArea {
            anchors.fill: parent
            enabled: round.live
            onClicked: round.tapped()
        }
    }

    Slider {
        id: slider
        objectName: "castSlider"
        width: controls.width
        from: 0
        to: 1
        enabled: controls.model.canSeek
        Binding on value {
            when: !slider.pressed
            value: controls.model.fraction
        }
        Accessible.name: "Position on " + controls.model.targetName
        // The value is a fraction of the length there; the times say where it stands.
        Accessible.description: controls.model.positionText + " / " + controls.model.lengthText
        onMoved: controls.model.dragFraction = value
        onPressedChanged: if (!pressed) controls.model.release()
    }
    Item {
        width: controls.width
        height: 16
        Text {
            textFormat: Text.PlainText
            x: 24
            text: controls.model.positionText
            font.pixelSize: 11
            color: controls.muted
        }
        Text {
            textFormat: Text.PlainText
            anchors.right: parent.right
            anchors.rightMargin: 24
            text: controls.model.lengthText
            font.pixelSize: 11
            color: controls.muted
        }
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 14

        Round {
            fore: controls.fore
            inner: controls.overDark ? "black" : VelkTheme.colors.background
            objectName: "castMute"
            glyph: controls.model.muted ? VelkIcons.volumeOff : VelkIcons.volumeUp
            label: controls.model.muted ? "Sound on there" : "Mute " + controls.model.targetName
            live: controls.model.canMute
            onTapped: controls.model.toggleMute()
        }
        Round {
            fore: controls.fore
            inner: controls.overDark ? "black" : VelkTheme.colors.background
            objectName: "castBack"
            glyph: VelkIcons.replay10
            label: "Back ten seconds"
            onTapped: controls.model.skip(-10)
        }
        Round {
            fore: controls.fore
            inner: controls.overDark ? "black" : VelkTheme.colors.background
            objectName: "castPlayPause"
            width: 64
            filled: true
            glyph: controls.model.buffering ? "" : controls.model.playing ? VelkIcons.pause : VelkIcons.playArrow
            label: controls.model.playing ? "Pause" : "Play"
            onTapped: controls.model.toggle()
            VelkSpinner {
                anchors.centerIn: parent
                visible: controls.model.buffering
                size: 64 * 0.4
                stroke: 2.4
            }
        }
        Round {
            fore: controls.fore
            inner: controls.overDark ? "black" : VelkTheme.colors.background
            objectName: "castForward"
            glyph: VelkIcons.forward10
            label: "Forward ten seconds"
            onTapped: controls.model.skip(10)
        }
        Round {
            fore: controls.fore
            inner: controls.overDark ? "black" : VelkTheme.colors.background
            objectName: "castStopHere"
            glyph: VelkIcons.stop
            label: "Stop casting"
            onTapped: controls.model.stop(true)
        }
    }
}
