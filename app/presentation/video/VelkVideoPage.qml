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
    // The opener's picture of the video is shown in place of its poster.
    readonly property bool handing: !!videoPage.host && videoPage.host.thumbnail !== ""
    readonly property string fileName: videoPage.path.substring(videoPage.path.lastIndexOf("/") + 1)
    // A vertical drag over the picture pulls the viewer (down closes, up shows the info), unless
    // the picture is zoomed.
    readonly property bool pullsViewer: true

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

    // The poster in the video's shape (as the opener showed it, else as the poster is), where
    // the player will put the picture; the whole room while no shape is known.
    VelkPictureShape {
        id: posterShape
        handed: videoPage.host ? videoPage.host.aspectRatio : 0
        settled: !!videoPage.host && videoPage.host.settled
    }
    Item {
        id: posterFrame
        objectName: "videoPoster"
        readonly property real insetTop: videoPage.host ? videoPage.host.insetTop : 0
        readonly property real insetBottom: videoPage.host ? videoPage.host.insetBottom : 0
        readonly property rect placed: posterShape.within(Qt.rect(0, posterFrame.insetTop, videoPage.width,
                                                                 Math.max(1, videoPage.height - posterFrame.insetTop - posterFrame.insetBottom)))
        readonly property int fit: posterShape.ratio > 0 ? Image.PreserveAspectCrop : Image.PreserveAspectFit
        x: posterFrame.placed.x
        y: posterFrame.placed.y
        width: posterFrame.placed.width
        height: posterFrame.placed.height
        clip: true
        // A video opened from its tile is hidden while the tile's picture flies here.
        readonly property VelkHeroTag hero: VelkHeroTag { tag: "viewer:" + videoPage.path; item: posterFrame }
        // Where that flight lands, in the viewer's terms, and with square corners, as films are shown.
        readonly property var heroLanding: ({ rect: posterFrame.placed, radius: 0 })

        // The opener's picture, decoded already, for the file the viewer was opened on.
        Image {
            id: handedPoster
            objectName: "videoHandedPoster"
            anchors.fill: parent
            visible: videoPage.handing
            source: videoPage.handing ? videoPage.host.thumbnail : ""
            fillMode: posterFrame.fit
            asynchronous: true
            cache: true
            smooth: true
            onStatusChanged: if (handedPoster.status === Image.Ready) posterShape.saw(handedPoster.sourceSize)
            Component.onCompleted: if (handedPoster.status === Image.Ready) posterShape.saw(handedPoster.sourceSize)
            onSourceChanged: posterShape.forget()
        }
        VelkThumb {
            id: poster
            anchors.fill: parent
            visible: !videoPage.handing
            path: videoPage.path
            kind: "video"
            px: VelkThumbs.thumbPx(Math.max(videoPage.width, videoPage.height) / 2, Screen.devicePixelRatio)
            fit: posterFrame.fit
            onPictureSizeChanged: if (poster.visible) posterShape.saw(poster.pictureSize)
        }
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
