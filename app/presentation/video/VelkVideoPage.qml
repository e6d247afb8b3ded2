import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Video
import Parvolan.Cast

// A video in the viewer's pager. It always shows the video's poster (its thumbnail); the live
// page puts the player over it, and a page that is not the current one carries a play badge.
// A warm neighbour has its player made ahead in the viewer's preloads, so paging to it starts
// at once. When the viewer closes while the video plays, `handOff` sends it on to the floating
// window.
Item {
    id: videoPage

    required property string path
    // The viewer's page host, untyped: the viewer's module imports this one, not the other way.
    required property var host

    readonly property bool live: !!videoPage.host && videoPage.host.live
    readonly property bool warm: !!videoPage.host && videoPage.host.warm
    readonly property bool current: !!videoPage.host && videoPage.host.current
    readonly property var viewer: videoPage.host ? videoPage.host.viewer : null
    readonly property VideoPreloads preloads: videoPage.viewer && videoPage.viewer.videoPreloads ? videoPage.viewer.videoPreloads : null
    readonly property string fileName: videoPage.path.substring(videoPage.path.lastIndexOf("/") + 1)

    // The loaded view is untyped for the linter.
    // qmllint disable
    function handOff(rect) {
        return media.item ? media.item.handOff() : false
    }
    function openCastSheet() {
        if (media.item)
            media.item.openCastSheet()
        else
            VelkCastSheets.open(videoPage.path, true, null, "")
    }
    function pictureRect() {
        return media.item ? media.item.pictureRect() : videoPage.mapToItem(null, 0, 0, videoPage.width, videoPage.height)
    }
    // qmllint enable

    // A neighbour gets its player ahead; the live page takes it.
    onWarmChanged: videoPage.prepare()
    onLiveChanged: videoPage.prepare()
    Component.onCompleted: videoPage.prepare()
    function prepare() {
        if (videoPage.preloads && videoPage.warm && !videoPage.live)
            videoPage.preloads.warm(videoPage.path)
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    VelkThumb {
        id: poster
        anchors.fill: parent
        anchors.topMargin: videoPage.host ? videoPage.host.insetTop : 0
        path: videoPage.path
        kind: "video"
        px: VelkThumbs.thumbPx(Math.max(videoPage.width, videoPage.height) / 2, Screen.devicePixelRatio)
        fit: Image.PreserveAspectFit
    }

    Loader {
        id: media
        anchors.fill: parent
        active: videoPage.live
        focus: true
        // qmllint disable unqualified
        sourceComponent: VelkMediaView {
            path: videoPage.path
            title: videoPage.fileName
            playerKey: "video:" + videoPage.path
            preloads: videoPage.preloads
            hasFileActions: true
            playback: videoPage.host.playback
            topInset: videoPage.host.safeTop
            onPlaybackStarted: videoPage.host.started()
            onPlaybackFailed: error => videoPage.host.failed(error)
            pictureInsetTop: videoPage.host ? videoPage.host.insetTop : 0
            pictureInsetBottom: videoPage.host ? videoPage.host.insetBottom : 0
            onClose: videoPage.host.close()
            onFileActions: videoPage.host.showActions(videoPage.width - 40, 40)
            onLocked: locked => videoPage.host.zoomed(locked)
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 64
        height: 64
        radius: 32
        color: Qt.rgba(0, 0, 0, 0.45)
        visible: !videoPage.current
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.playArrow
            filled: true
            color: "white"
            size: 34
        }
    }
}
