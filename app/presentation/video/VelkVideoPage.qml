import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Video

// A video in the viewer's pager. It always shows the video's poster (its thumbnail); the live
// page puts the player over it, and a page that is not the current one carries a play badge.
// A warm neighbour has its player made ahead in the viewer's preloads, so paging to it starts
// at once. When the viewer closes while the video plays, `handOff` sends it on to the floating
// window.
Item {
    id: page

    required property string path
    // The viewer's page host, untyped: the viewer's module imports this one, not the other way.
    required property var host

    readonly property bool live: !!page.host && page.host.live
    readonly property bool warm: !!page.host && page.host.warm
    readonly property bool current: !!page.host && page.host.current
    readonly property var viewer: page.host ? page.host.viewer : null
    readonly property VideoPreloads preloads: page.viewer && page.viewer.videoPreloads ? page.viewer.videoPreloads : null
    readonly property string fileName: page.path.substring(page.path.lastIndexOf("/") + 1)

    function handOff(rect) {
        return media.item ? media.item.handOff() : false
    }
    function pictureRect() {
        return media.item ? media.item.pictureRect() : page.mapToItem(null, 0, 0, page.width, page.height)
    }

    // A neighbour gets its player ahead; the live page takes it.
    onWarmChanged: page.prepare()
    onLiveChanged: page.prepare()
    Component.onCompleted: page.prepare()
    function prepare() {
        if (page.preloads && page.warm && !page.live)
            page.preloads.warm(page.path)
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    VelkThumb {
        id: poster
        anchors.fill: parent
        anchors.topMargin: page.host ? page.host.insetTop : 0
        path: page.path
        kind: "video"
        px: VelkThumbs.thumbPx(Math.max(page.width, page.height) / 2, Screen.devicePixelRatio)
        fit: Image.PreserveAspectFit
    }

    Loader {
        id: media
        anchors.fill: parent
        active: page.live
        focus: true
        // qmllint disable unqualified
        sourceComponent: VelkMediaView {
            path: page.path
            title: page.fileName
            playerKey: "video:" + page.path
            preloads: page.preloads
            hasFileActions: true
            onClose: page.host.close()
            onFileActions: page.host.showActions(page.width - 40, 40)
            onLocked: locked => page.host.zoomed(locked)
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 64
        height: 64
        radius: 32
        color: Qt.rgba(0, 0, 0, 0.45)
        visible: !page.current
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.playArrow
            filled: true
            color: "white"
            size: 34
        }
    }
}
