import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Video
import Parvolan.Cast

// The live page of a video in the viewer: a spinner while its player opens, the codec message
// when it cannot play, else the cinema player with the resume note over it. `handOff` is what
// the viewer calls when it closes: a playing local video goes on in the floating window.
Item {
    id: view

    property string path: ""
    property string title: ""
    property url poster: ""
    property string playerKey: ""
    property VideoPreloads preloads: null
    property bool hasFileActions: false
    property real topInset: 0
    // Another device's playback carried on here ({ positionMs, speed, autoplay }); empty for a
    // file opened here. Its sender hears `playbackStarted` or `playbackFailed`.
    property var playback: ({})
    // Room the page's bars take over the player, top and bottom.
    property real pictureInsetTop: 0
    property real pictureInsetBottom: 0
    readonly property VelkMediaPage page: page
    readonly property VideoController controller: page.controller

    property bool focused: false

    signal close()
    signal fileActions()
    signal locked(bool locked)
    signal playbackStarted()
    signal playbackFailed(string error)

    function openCastSheet() {
        VelkCastSheets.open(view.path, true, castLink.player, page.resumeKey)
    }

    // The viewer closes: answers whether the video went on in the floating window.
    function handOff() {
        return page.handOff(view.pictureRect())
    }
    // Where the picture is on the screen (the floating window grows out of it).
    function pictureRect() {
        const item = cinema.visible ? cinema.surface : view
        const corner = item.mapToItem(null, 0, 0)
        return Qt.rect(corner.x, corner.y, Math.max(1, item.width), Math.max(1, item.height))
    }

    VelkMediaPage {
        id: page
        preloads: view.preloads
        playerKey: view.playerKey
        playback: view.playback
        // Set with the path: the page asks the running cast before it plays.
        castPlayer: castLink.player
        path: view.path
        onStarted: view.playbackStarted()
        onStartFailed: error => view.playbackFailed(error)
        // The player's keys work at once; the ones it leaves go on to the viewer.
        onChanged: {
            if (page.ready && !view.focused) {
                view.focused = true
                // The controls show from here: the player was made before its video opened.
                cinema.model.show()
                cinema.forceActiveFocus()
            }
        }
    }

    VelkSpinner {
        anchors.centerIn: parent
        size: 26
        color: "white"
        visible: !page.ready && page.error === ""
    }

    VelkText {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: page.error !== ""
        text: page.error
        role: "body"
        color: "white"
        wrapMode: Text.WordWrap
        maximumLineCount: 4
        horizontalAlignment: Text.AlignHCenter
    }

    CinemaVideo {
        id: cinema
        objectName: "cinemaVideo"
        anchors.fill: parent
        pictureInsetTop: view.pictureInsetTop
        pictureInsetBottom: view.pictureInsetBottom
        visible: page.ready && page.error === ""
        // The picture's surface takes the player as soon as it exists, before the page starts it:
        // a surface linked in while the video already plays left it stalled at its first frame.
        controller: page.error === "" ? page.controller : null
        title: view.title
        topInset: view.topInset
        poster: page.fromPip ? "" : view.poster
        hasFileActions: view.hasFileActions
        // Files of this computer; the media server shares nothing else.
        canCast: view.path.startsWith("/")
        focus: true
        // While the file plays there, the overlay holds the controls.
        enabled: !castOverlay.shown
        onBack: view.close()
        onFileActions: view.fileActions()
        onCast: view.openCastSheet()
        onZoomed: zoomed => view.locked(zoomed)
    }

    VelkResumedNote {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 64
        text: page.resumedText
        opacity: page.resumedAt >= 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
        onStartOver: page.startOver()
    }

    // The page's player as a cast sees it: paused while the receiver plays, taking over after.
    VideoCastPlayer {
        id: castLink
        controller: page.controller
    }

    Rectangle {
        objectName: "castStarting"
        anchors.fill: parent
        visible: !castOverlay.shown && castOverlay.startingOn !== ""
        color: Qt.rgba(0, 0, 0, 0.7)
        // Nothing beneath reacts while the cast starts.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        Column {
            anchors.centerIn: parent
            spacing: 16
            VelkSpinner { anchors.horizontalCenter: parent.horizontalCenter; size: 26 }
            Text {
                objectName: "castStartingWords"
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                color: "white"
                text: "Starting on " + castOverlay.startingOn + "\u2026"
            }
        }
    }
    VelkCastOverlay {
        id: castOverlay
        anchors.fill: parent
        path: view.path
        title: view.title
        localPlayer: castLink.player
        onBack: view.close()
        onCast: view.openCastSheet()
    }
}
