import QtQuick
import Parvolan.Music
import Parvolan.Viewers

// A song in the viewer: the music player's track page, which plays it with the viewer's songs
// as the queue; a song handed over with its playback carries on in the music player too, from
// the place and at the speed it was handed, and its sender hears once it runs.
Item {
    id: song

    required property string path
    required property VelkViewerPageHost host

    // The viewer's music hold, handed over untyped like the screen it belongs to.
    readonly property var music: song.host.screen.musicHold
    readonly property bool handedOver: song.host.origin && Object.keys(song.host.playback).length > 0
    readonly property bool live: song.host.live && !song.host.leaving
    onLiveChanged: song.activate()
    Component.onCompleted: song.activate()

    function activate() {
        if (!song.live)
            return
        if (song.handedOver)
            song.music.carryOnHanded()
        else
            song.music.activate(song.path)
    }
    // Closing on the song that plays: its art flies on into the mini player.
    function pictureRect() { return track.artInWindow() }
    function handOff(rect) {
        const player = song.music.player
        if (song.handedOver || !player || player.currentPath !== song.path || !(player.playing || player.loading)
                || rect.width <= 0 || rect.height <= 0)
            return false
        track.artHidden = true
        VelkMusic.flyToMini(rect)
        return true
    }

    VelkTrackPage {
        id: track
        anchors.fill: parent
        anchors.topMargin: song.host.insetTop
        visible: !closedNote.visible
        path: song.path
        onCloseRequested: song.host.close()
        onPlayRequested: song.music.play(song.path)
    }
    VelkPreviewError {
        id: closedNote
        anchors.fill: parent
        anchors.topMargin: song.host.safeTop + 68
        visible: song.handedOver && song.music.closedFirst
        message: "This track was closed before it could play."
    }
}
