import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Skip back 10 s, play or pause, skip forward 10 s. The middle button spins while the video
// plays but waits for data.
Row {
    id: transport

    property bool compact: false
    property bool playing: false
    property bool buffering: false

    signal skip(int direction)
    signal toggle()
    signal holding(bool down)

    spacing: transport.compact ? 20 : 36

    CinemaRoundButton {
        id: back
        objectName: "cinemaSkipBack"
        anchors.verticalCenter: parent.verticalCenter
        size: transport.compact ? 44 : 56
        label: "Skip back 10 seconds"
        onClicked: transport.skip(-1)
        onDownChanged: transport.holding(back.down)
        CinemaSkipGlyph { anchors.centerIn: parent; direction: -1 }
    }

    CinemaRoundButton {
        id: play
        objectName: "cinemaPlay"
        anchors.verticalCenter: parent.verticalCenter
        size: transport.compact ? 60 : 76
        pressedScale: 0.94
        label: transport.playing ? "Pause video" : "Play video"
        onClicked: transport.toggle()
        onDownChanged: transport.holding(play.down)
        VelkSpinner {
            anchors.centerIn: parent
            visible: transport.playing && transport.buffering
            size: 30
            color: "white"
        }
        CinemaGlyphs {
            anchors.centerIn: parent
            visible: transport.playing && !transport.buffering
            kind: "pause"
            size: 30
        }
        VelkIcon {
            anchors.centerIn: parent
            visible: !transport.playing
            glyph: VelkIcons.playArrow
            filled: true
            color: "white"
            size: 36
        }
    }

    CinemaRoundButton {
        id: forward
        objectName: "cinemaSkipForward"
        anchors.verticalCenter: parent.verticalCenter
        size: transport.compact ? 44 : 56
        label: "Skip forward 10 seconds"
        onClicked: transport.skip(1)
        onDownChanged: transport.holding(forward.down)
        CinemaSkipGlyph { anchors.centerIn: parent; direction: 1 }
    }
}
