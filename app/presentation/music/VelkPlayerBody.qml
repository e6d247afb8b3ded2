import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// The player's body under the art: the titles with the track info button, the timeline, the
// transport, repeat, the details chip, the speed and the status line. The full player and the
// file viewer's track page both hold it.
Column {
    id: body

    required property var music
    property bool wide: false

    spacing: 14

    Item {
        width: parent.width
        height: titles.height
        Column {
            id: titles
            width: parent.width - 56
            spacing: 4
            VelkText {
                objectName: "playerTitle"
                width: parent.width
                role: "headline"
                text: body.music ? body.music.title : ""
            }
            VelkText {
                objectName: "playerSubtitle"
                width: parent.width
                role: "body"
                color: VelkTheme.colors.textSecondary
                text: body.music ? body.music.subtitle : ""
            }
        }
        VelkMusicButton {
            objectName: "trackInfo"
            anchors.right: parent.right
            size: 44; iconSize: 22; label: "Track info"; iconText: VelkIcons.info
            onClicked: VelkMusic.showInfo()
        }
    }

    VelkTimeline {
        width: parent.width
        music: body.music
        seekable: body.music ? body.music.ready : false
    }
    VelkText {
        width: parent.width
        visible: body.music && body.music.error !== ""
        role: "bodySmall"
        color: VelkTheme.colors.danger
        text: body.music ? body.music.error : ""
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Math.max(6, (body.width - 50 - 46 - 66 - 46 - 50) / 6)
        VelkMusicButton { anchors.verticalCenter: parent.verticalCenter; size: 50; iconSize: 32; label: "Previous track"; shape: "previous"; onClicked: body.music.playPrevious(true) }
        VelkMusicButton { anchors.verticalCenter: parent.verticalCenter; size: 46; iconSize: 24; label: "Back ten seconds"; shape: "back10"; onClicked: body.music.skip(-10) }
        VelkMusicButton {
            objectName: "playerPlay"
            anchors.verticalCenter: parent.verticalCenter
            size: body.wide ? 66 : 62; iconSize: 30; filled: true
            label: body.music && body.music.playing ? "Pause audio" : "Play audio"
            shape: body.music && body.music.playing ? "pause" : "play"
            onClicked: body.music.toggle()
        }
        VelkMusicButton { anchors.verticalCenter: parent.verticalCenter; size: 46; iconSize: 24; label: "Forward ten seconds"; shape: "forward10"; onClicked: body.music.skip(10) }
        VelkMusicButton {
            anchors.verticalCenter: parent.verticalCenter
            size: 50; iconSize: 32; label: "Next track"; shape: "next"
            enabled: body.music ? body.music.hasNext : false
            onClicked: body.music.playNext()
        }
    }

    Item {
        width: parent.width
        height: 40
        VelkMusicButton {
            size: 40; iconSize: 20
            active: body.music ? body.music.looping : false
            label: body.music && body.music.looping ? "Turn repeat off" : "Repeat this track"
            iconText: VelkIcons.sync
            onClicked: body.music.toggleRepeat()
        }
        Rectangle {
            objectName: "detailsChip"
            anchors.centerIn: parent
            width: Math.min(parent.width - 110, chipText.implicitWidth + 24)
            height: 30
            radius: 15
            color: Qt.alpha(VelkTheme.colors.text, 0.06)
            Accessible.role: Accessible.Button
            Accessible.name: "Track info, " + (body.music ? body.music.details : "")
            VelkText {
                id: chipText
                anchors.centerIn: parent
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                role: "eyebrow"
                text: body.music ? body.music.details.toUpperCase() : ""
            }
            TapHandler { onTapped: VelkMusic.showInfo() }
        }
        VelkMusicButton {
            id: speedButton
            anchors.right: parent.right
            size: 40
            readonly property string speedText: VelkMusic.speedText(body.music ? body.music.speed : 1)
            active: body.music ? Math.abs(body.music.speed - 1) >= 0.01 : false
            label: "Playback speed " + speedButton.speedText
            contentItem: VelkText {
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                role: "meta"
                weight: Font.DemiBold
                text: speedButton.speedText
            }
            onClicked: body.music.cycleSpeed()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7; height: 7; radius: 3.5
            color: body.music && body.music.playing ? VelkTheme.colors.success : VelkTheme.colors.textTertiary
            Behavior on color { ColorAnimation { duration: VelkTheme.motion.animationsDisabled ? 0 : 220 } }
        }
        VelkText {
            objectName: "playerStatus"
            role: "eyebrow"
            color: VelkTheme.colors.textSecondary
            text: !body.music ? ""
                : body.music.loading || body.music.buffering ? "GETTING READY"
                : body.music.playing ? "NOW PLAYING" : "PAUSED"
        }
    }
}
