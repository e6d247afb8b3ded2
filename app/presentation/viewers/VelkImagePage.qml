import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The page of a picture: its small preview at once, the full picture decoded only while the page
// is warm (at most 2400 px on its longer side when live, 1200 px otherwise, never enlarged)
// fading in over it. Animated GIF and WebP files play frame by frame within the same bound. A
// double click glides 2.5 times into the clicked point and back; a pinch, Ctrl and the wheel or
// Ctrl+plus zoom up to 6 times.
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
    // The full picture's status: -1 while there is none.
    readonly property int fullStatus: page.statusOf(full.item)
    readonly property bool failed: page.fullStatus === Image.Error
    // The picture reaches here untyped (a still or an animated image).
    function statusOf(item) {
        return item ? item.status : -1
    }
    // The zoom: the picture is scaled by `zoom` about the box's corner, then moved by `pan`.
    property real zoom: 1
    property point pan: Qt.point(0, 0)
    readonly property real maxZoom: 6

    function setZoom(value, at) {
        zoomGlide.stop()
        const target = page.zoomAbout(value, at)
        page.zoom = target.zoom
        page.pan = target.pan
    }
    // The zoom `value` (within 1 and the limit) with the point under `at` kept where it is.
    function zoomAbout(value, at) {
        const target = Math.max(1, Math.min(page.maxZoom, value))
        const contentX = (at.x - page.pan.x) / page.zoom
        const contentY = (at.y - page.pan.y) / page.zoom
        return { zoom: target, pan: target <= 1 ? Qt.point(0, 0) : page.clampPanAt(Qt.point(at.x - contentX * target, at.y - contentY * target), target) }
    }
    function clampPan(p) {
        return page.clampPanAt(p, page.zoom)
    }
    function clampPanAt(p, zoom) {
        const w = box.width
        const h = box.height
        return Qt.point(Math.min(0, Math.max(w - w * zoom, p.x)), Math.min(0, Math.max(h - h * zoom, p.y)))
    }
    // A double click's zoom: in 2.5 times about the point, or back out when zoomed, gliding there.
    function toggleZoomAt(at) {
        const target = page.zoom > 1.01 ? { zoom: 1, pan: Qt.point(0, 0) } : page.zoomAbout(2.5, at)
        zoomGlide.stop()
        if (VelkTheme.motion.animationsDisabled) {
            page.zoom = target.zoom
            page.pan = target.pan
            return
        }
        zoomGlide.fromZoom = page.zoom
        zoomGlide.fromPan = page.pan
        zoomGlide.toZoom = target.zoom
        zoomGlide.toPan = target.pan
        zoomGlide.start()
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
                zoomGlide.stop()
                page.zoom = 1
                page.pan = Qt.point(0, 0)
            }
        }
    }

    // The zoom and pan move together from where they are to a target, each step on the curve.
    NumberAnimation {
        id: zoomGlide
        objectName: "zoomGlide"
        property real fromZoom: 1
        property point fromPan: Qt.point(0, 0)
        property real toZoom: 1
        property point toPan: Qt.point(0, 0)
        property real t: 0
        target: zoomGlide
        property: "t"
        from: 0
        to: 1
        duration: 260
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        onTChanged: {
            if (!zoomGlide.running)
                return
            const t = zoomGlide.t
            page.zoom = zoomGlide.fromZoom + (zoomGlide.toZoom - zoomGlide.fromZoom) * t
            page.pan = Qt.point(zoomGlide.fromPan.x + (zoomGlide.toPan.x - zoomGlide.fromPan.x) * t,
                                zoomGlide.fromPan.y + (zoomGlide.toPan.y - zoomGlide.fromPan.y) * t)
        }
        onFinished: {
            page.zoom = zoomGlide.toZoom
            page.pan = zoomGlide.toPan
        }
    }

    // The room the viewer's bars take; it eases when the bars show or hide.
    property real padLeft: page.host.insetLeft
    property real padTop: page.host.insetTop
    property real padRight: page.host.insetRight
    property real padBottom: page.host.insetBottom
    Behavior on padLeft { enabled: !VelkTheme.motion.animationsDisabled; VelkImagePadEase {} }
    Behavior on padTop { enabled: !VelkTheme.motion.animationsDisabled; VelkImagePadEase {} }
    Behavior on padRight { enabled: !VelkTheme.motion.animationsDisabled; VelkImagePadEase {} }
    Behavior on padBottom { enabled: !VelkTheme.motion.animationsDisabled; VelkImagePadEase {} }

    Item {
        id: box
        objectName: "imageBox"
        anchors.fill: parent
        anchors.leftMargin: page.padLeft
        anchors.topMargin: page.padTop
        anchors.rightMargin: page.padRight
        anchors.bottomMargin: page.padBottom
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
        VelkRealTimeImage {
            objectName: "imageFull"
            fillMode: page.fit
            smooth: true
            // Plays only while the page is on screen and warm, one frame decoded ahead.
            playing: page.host.current && page.visible
            path: page.path
            maxWidth: page.decodeSize
            maxHeight: page.decodeSize
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(220) } }
        }
    }

    VelkPreviewError {
        anchors.fill: box
        visible: page.failed
        message: "Could not decode this image."
    }

    // A touchpad's pinch (a native gesture) or two fingers on a touch screen: the point between
    // them stays under them as the picture grows, up to the limit.
    PinchHandler {
        id: pinch
        target: null
        property real startZoom: 1
        property point startContent
        onActiveChanged: {
            if (!pinch.active)
                return
            zoomGlide.stop()
            const at = box.mapFromItem(page, pinch.centroid.position.x, pinch.centroid.position.y)
            pinch.startZoom = page.zoom
            pinch.startContent = Qt.point((at.x - page.pan.x) / page.zoom, (at.y - page.pan.y) / page.zoom)
        }
        onActiveScaleChanged: {
            if (!pinch.active)
                return
            const zoom = Math.max(1, Math.min(page.maxZoom, pinch.startZoom * pinch.activeScale))
            const at = box.mapFromItem(page, pinch.centroid.position.x, pinch.centroid.position.y)
            page.zoom = zoom
            page.pan = zoom <= 1 ? Qt.point(0, 0) : page.clampPan(Qt.point(at.x - pinch.startContent.x * zoom, at.y - pinch.startContent.y * zoom))
        }
    }
    // A single click shows or hides the bars only once it is clear no second click follows, so a
    // double click zooms without the bars jumping under it.
    Timer {
        id: singleTap
        // The platform's own double-click time, as the tap handler counts clicks by it; the linter
        // of this Qt does not know the style hints' type.
        interval: Qt.styleHints.mouseDoubleClickInterval // qmllint disable
        onTriggered: page.host.tapped()
    }
    TapHandler {
        onSingleTapped: singleTap.restart()
        onDoubleTapped: function (point) {
            singleTap.stop()
            page.toggleZoomAt(box.mapFromItem(page, point.position.x, point.position.y))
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
        onActiveChanged: if (active) { zoomGlide.stop(); startPan = page.pan }
        onTranslationChanged: page.pan = page.clampPan(Qt.point(startPan.x + translation.x, startPan.y + translation.y))
    }
}
