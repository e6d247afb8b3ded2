import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The page of a picture: its small preview at once, the full picture decoded only while the page
// is warm (at most 2400 px on its longer side when live, 1200 px otherwise, never enlarged)
// fading in over it. Animated GIF and WebP files play frame by frame. A double click zooms 2.5
// times into the clicked point (up to 6 times with Ctrl and the wheel or Ctrl+plus) and back.
Item {
    id: page

    required property string path
    required property VelkViewerPageHost host

    readonly property int decodeSize: page.host.live ? 2400 : 1200
    // A vertical drag over the picture at its fitted size pulls the viewer (down closes, up
    // shows the info); a zoomed picture pans instead.
    readonly property bool pullsViewer: true
    // Width over height of the picture's box: as its opener showed it, else as its preview is,
    // once the viewer has come in; 0 when not known.
    VelkPictureShape {
        id: pictureShape
        handed: page.host.aspectRatio
        settled: page.host.settled
    }
    readonly property real shape: pictureShape.ratio
    readonly property int fit: page.shape > 0 ? Image.PreserveAspectCrop : Image.PreserveAspectFit
    readonly property bool animated: /\.(gif|webp)$/i.test(page.path)
    readonly property url fileUrl: VelkViewerTexts.fileUrl(page.path)
    // The full picture's status: -1 while there is none.
    readonly property int fullStatus: page.statusOf(full.item)
    readonly property bool failed: page.fullStatus === Image.Error
    // The picture reaches here untyped (a still or an animated image).
    // An animated file that gives no frame at all (cut short in its header) failed too.
    function statusOf(item) {
        if (!item)
            return -1
        if (page.animated && item.status === Image.Ready && item.frameCount < 1)
            return Image.Error
        return item.status
    }
    // The zoom: the picture is scaled by `zoom` about the box's corner, then moved by `pan`.
    property real zoom: 1
    property point pan: Qt.point(0, 0)
    readonly property real maxZoom: 6

    function setZoom(value, at) {
        const target = Math.max(1, Math.min(page.maxZoom, value))
        // The point under `at` stays where it is.
        const contentX = (at.x - page.pan.x) / page.zoom
        const contentY = (at.y - page.pan.y) / page.zoom
        page.zoom = target
        page.pan = target <= 1 ? Qt.point(0, 0) : page.clampPan(Qt.point(at.x - contentX * target, at.y - contentY * target))
    }
    function clampPan(p) {
        const w = box.width
        const h = box.height
        return Qt.point(Math.min(0, Math.max(w - w * page.zoom, p.x)), Math.min(0, Math.max(h - h * page.zoom, p.y)))
    }
    // The viewer's zoom keys: a factor, or 0 to fit again.
    function zoomBy(factor) {
        const centre = Qt.point(box.width / 2, box.height / 2)
        page.setZoom(factor === 0 ? 1 : page.zoom * factor, centre)
    }
    onZoomChanged: page.host.zoomed(page.zoom > 1.01)
    Connections {
        target: page.host
        function onCurrentChanged() {
            if (!page.host.current) {
                page.zoom = 1
                page.pan = Qt.point(0, 0)
            }
        }
    }

    Item {
        id: box
        objectName: "imageBox"
        anchors.fill: parent
        anchors.leftMargin: page.host.insetLeft
        anchors.topMargin: page.host.insetTop
        anchors.rightMargin: page.host.insetRight
        anchors.bottomMargin: page.host.insetBottom
        clip: page.zoom > 1

        Item {
            id: content
            objectName: "imageContent"
            width: box.width
            height: box.height
            // Read out, and measured by the window tests, as the picture at its zoom.
            Accessible.role: Accessible.Graphic
            Accessible.name: "Picture"
            // A picture opened from its tile is hidden while the tile's picture flies here.
            readonly property VelkHeroTag hero: VelkHeroTag { tag: "viewer:" + page.path; item: content }

            transform: [
                Scale { xScale: page.zoom; yScale: page.zoom },
                Translate { x: page.pan.x; y: page.pan.y }
            ]

            // The picture's own rectangle: the whole box, or, when the opener knew the
            // picture's shape, that shape centred in it, filled and with rounded corners, where
            // the picture flying in from its tile lands.
            Item {
                id: framed
                objectName: "imageFrame"
                readonly property rect shaped: pictureShape.within(Qt.rect(0, 0, content.width, content.height))
                x: framed.shaped.x
                y: framed.shaped.y
                width: framed.shaped.width
                height: framed.shaped.height
                // Rounded only at rest: a zoomed picture is drawn sharp, not from a layer. The
                // software renderer runs no shaders and shows square corners.
                layer.enabled: page.shape > 0 && page.zoom <= 1.001 && framed.GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: VelkRoundedClip { radius: 17 }

                Image {
                    id: preview
                    objectName: "imagePreview"
                    anchors.fill: parent
                    fillMode: page.fit
                    asynchronous: true
                    cache: true
                    smooth: true
                    // The opener's picture is decoded already: the first frame shows it.
                    source: page.host.thumbnail !== "" ? page.host.thumbnail : VelkThumbs.imageUrl(page.path, 320)
                    visible: page.fullStatus !== Image.Ready
                    onStatusChanged: if (preview.status === Image.Ready) pictureShape.saw(preview.sourceSize)
                    Component.onCompleted: if (preview.status === Image.Ready) pictureShape.saw(preview.sourceSize)
                }
                Loader {
                    id: full
                    anchors.fill: parent
                    active: page.host.warm
                    sourceComponent: page.animated ? animatedPicture : stillPicture
                }
            }
        }
    }
    Component {
        id: stillPicture
        Image {
            objectName: "imageFull"
            fillMode: page.fit
            asynchronous: true
            cache: false
            smooth: true
            mipmap: true
            source: VelkViewerTexts.pictureUrl(page.path, page.decodeSize)
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(220) } }
        }
    }
    Component {
        id: animatedPicture
        AnimatedImage {
            objectName: "imageFull"
            fillMode: page.fit
            asynchronous: true
            cache: false
            smooth: true
            // Plays only while the page is on screen and warm. Frames decode one at a time at the
            // file's own size, within the image reader's allocation limit.
            playing: page.host.current && page.visible
            source: page.fileUrl
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(220) } }
        }
    }

    VelkPreviewError {
        anchors.fill: box
        visible: page.failed
        message: "Could not decode this image."
    }

    TapHandler {
        onSingleTapped: page.host.tapped()
        onDoubleTapped: function (point) {
            const at = box.mapFromItem(page, point.position.x, point.position.y)
            page.setZoom(page.zoom > 1.01 ? 1 : 2.5, at)
        }
    }
    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        onWheel: function (event) {
            const at = box.mapFromItem(page, event.x, event.y)
            page.setZoom(page.zoom * Math.pow(1.0015, event.angleDelta.y), at)
        }
    }
    DragHandler {
        enabled: page.zoom > 1.01
        target: null
        property point startPan
        onActiveChanged: if (active) startPan = page.pan
        onTranslationChanged: page.pan = page.clampPan(Qt.point(startPan.x + translation.x, startPan.y + translation.y))
    }
}
