import QtQuick
import QtMultimedia
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Cast

// The receiver screen of a cast another own device sent here: the picture (or, when only the
// sound came here, a card that says so), a spinner until the player runs, and a bar with
// "Stop", what plays and from where, and the time. It leaves when the cast is over.
Rectangle {
    id: screen
    objectName: "castHereScreen"

    required property VelkCastHereModel cast
    // The strip at the window's top that its own buttons keep.
    property real safeTop: 0

    color: "black"
    MouseArea { anchors.fill: parent }

    MediaPlayer {
        id: player
        // The model gives it the cast's medium, in a way that lets it move in the stream.
        Component.onCompleted: screen.cast.open(player)
        audioOutput: AudioOutput {}
        videoOutput: picture
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.LoadedMedia || mediaStatus === MediaPlayer.BufferedMedia)
                screen.cast.playerReady(player)
            else if (mediaStatus === MediaPlayer.InvalidMedia)
                screen.cast.playerFailed()
        }
        onErrorOccurred: screen.cast.playerFailed()
    }
    // Centred at the video's shape; 16:9 until its frames tell its size.
    VideoOutput {
        id: picture
        objectName: "castHerePicture"
        readonly property rect box: screen.cast.pictureBox(Qt.size(picture.sourceRect.width, picture.sourceRect.height),
                                                                 Qt.size(screen.width, screen.height))
        x: picture.box.x
        y: picture.box.y
        width: picture.box.width
        height: picture.box.height
        fillMode: VideoOutput.Stretch
        visible: screen.cast.ready && !screen.cast.soundOnly
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        visible: screen.cast.soundOnly
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 112
            height: 112
            radius: 56
            color: Qt.rgba(VelkTheme.colors.accent.r, VelkTheme.colors.accent.g, VelkTheme.colors.accent.b, 0.14)
            border.color: Qt.rgba(VelkTheme.colors.accent.r, VelkTheme.colors.accent.g, VelkTheme.colors.accent.b, 0.45)
            VelkIcon { anchors.centerIn: parent; size: 52; color: "white"; glyph: screen.cast.playing ? VelkIcons.volumeUp : VelkIcons.pause }
        }
        Item { width: 1; height: 18 }
        VelkText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "title"
            color: "white"
            text: screen.cast.soundTitle
        }
        Item { width: 1; height: 6 }
        VelkText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "bodySmall"
            color: Qt.rgba(1, 1, 1, 0.6)
            text: screen.cast.pictureIsOn
        }
    }
    VelkSpinner { anchors.centerIn: parent; visible: !screen.cast.ready; size: 26 }

    // Stop, what plays and from where taking the room there is, and the time at the end.
    Item {
        objectName: "castHereBar"
        x: 4
        y: screen.safeTop + 4
        width: parent.width - 4 - 12
        height: stop.height
        VelkIconButton {
            id: stop
            objectName: "castHereStop"
            iconText: VelkIcons.stop
            tooltip: "Stop"
            onClicked: { player.stop(); screen.cast.leave() }
        }
        Column {
            anchors.left: stop.right
            anchors.leftMargin: 4
            anchors.right: time.visible ? time.left : parent.right
            anchors.rightMargin: time.visible ? 8 : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            VelkText {
                objectName: "castHereTitle"
                width: parent.width
                role: "label"
                weight: 600
                color: "white"
                text: screen.cast.title
            }
            VelkText {
                objectName: "castHereFrom"
                width: parent.width
                role: "meta"
                color: Qt.rgba(1, 1, 1, 0.6)
                text: screen.cast.fromText
            }
        }
        VelkText {
            id: time
            objectName: "castHereTime"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: screen.cast.ready
            role: "meta"
            color: Qt.rgba(1, 1, 1, 0.6)
            text: screen.cast.timeText
        }
    }
}
