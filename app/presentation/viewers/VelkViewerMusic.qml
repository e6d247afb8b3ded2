import QtQuick
import Parvolan.Music
import Parvolan.Viewers

// The viewer's part in the run's music player: the songs of its files are the queue a song
// there plays in, the player's moves to another song of the list page the viewer there, and a
// song another device handed over with its playback carries on once, however often its page
// is made. The viewer lets go of the player when it closes, if it started it.
Item {
    id: hold

    // The FileViewerScreen, handed over untyped: the linter does not know its functions.
    required property var screen
    required property VelkViewerFrame frame

    // The run's music player, untyped: its type lives outside the interface's modules.
    readonly property var player: VelkMusic.player
    // This viewer started the music player.
    property bool owns: false
    // The handed song lost the player to a newer open before it played, while something lay
    // over the viewer: its page says so in place of the track.
    property bool closedFirst: false

    signal handedStarted()
    signal handedFailed(string error)

    // The songs of the viewer's files, in their order.
    function songs() {
        const list = []
        for (let i = 0; i < hold.frame.count; ++i) {
            if (hold.frame.pageAt(i) === "audio")
                list.push(hold.frame.files[i])
        }
        return list
    }
    function play(path) {
        if (!hold.player || hold.screen.closing)
            return
        hold.owns = true
        hold.player.start(path, hold.songs())
    }
    // The live page is a song: it plays, unless the player already has it.
    function activate(path) {
        if (!hold.player || hold.screen.closing)
            return
        hold.owns = true
        if (hold.player.currentPath !== path)
            hold.player.start(path, hold.songs())
    }
    function carryOnHanded() {
        hold.owns = true
        handedSong.begin()
    }
    function leave() {
        if (hold.owns && hold.player)
            hold.player.leave()
    }

    VelkHandedSong {
        id: handedSong
        path: hold.screen.initialPath
        playback: hold.screen.playback
        onStarted: hold.handedStarted()
        onFailed: error => hold.handedFailed(error)
        // Replaced before it played: a viewer in front has nothing left to show and goes; one
        // under something else keeps its place and says what happened.
        onSuperseded: {
            if (hold.screen.inFront())
                hold.screen.close()
            else
                hold.closedFirst = true
        }
    }
    Connections {
        target: hold.player
        function onChanged() {
            const music = hold.player
            if (hold.screen.closing || !music || hold.frame.pageAt(hold.frame.current) !== "audio")
                return
            const index = hold.frame.indexOf(music.currentPath)
            if (music.currentPath !== hold.frame.path && index >= 0)
                hold.screen.go(index)
        }
    }
}
