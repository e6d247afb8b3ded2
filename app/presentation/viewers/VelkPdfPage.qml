import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The page of a PDF: every page of the document in one column, drawn as they scroll into view
// at the width they are shown, with a bar to step through the pages and go to one. The document
// is opened only on the viewer's active page, 300 ms after the pager rests, so paging through a
// folder of PDFs opens only the one it stops on. A pinch, Ctrl and the wheel or Ctrl+plus zoom
// it. A vertical drag the document cannot follow (at its top, or before it shows) pulls the viewer.
Item {
    id: page

    required property string path
    required property VelkViewerPageHost host

    readonly property bool pullsViewer: true
    // The document is laid out (it may still be fading in).
    readonly property bool shown: document.state === "ready"
    readonly property real scrollY: page.shown ? -list.contentY : 0
    readonly property bool atTop: !page.shown || list.atYBeginning

    readonly property bool active: page.host.warm && !page.host.leaving
    // 1 fits the page's width; up to 20.
    property real zoom: 1
    // The zoom stays while the page is away, so the viewer locks paging again on its return.
    readonly property bool zoomedIn: page.zoom > 1.01
    readonly property int current: list.count > 0 ? Math.max(0, list.indexAt(list.width / 2, list.contentY + list.height / 3)) : 0
    readonly property real pageWidth: Math.max(40, Math.min(list.width - 20, 900)) * page.zoom
    property bool requested: false
    // The opener's picture of the first page stands where that page will be drawn until the
    // document shows it, and carries the flight from the tile.
    VelkPictureShape {
        id: firstPage
        handed: page.host.aspectRatio
    }
    property bool cover: page.host.thumbnail !== "" && firstPage.ratio > 0

    function zoomBy(factor) {
        page.zoom = factor === 0 ? 1 : Math.max(1, Math.min(20, page.zoom * factor))
    }
    // Zooms to `value` keeping the point `at` of the list where it is, as a pinch does.
    function zoomAt(value, at) {
        const before = page.zoom
        const after = Math.max(1, Math.min(20, value))
        if (after === before)
            return
        const pointX = list.contentX + at.x
        const pointY = list.contentY + at.y + list.topMargin
        page.zoom = after
        const factor = after / before
        list.contentX = Math.max(0, Math.min(list.contentWidth - list.width, pointX * factor - at.x))
        list.contentY = pointY * factor - at.y - list.topMargin
        list.returnToBounds()
    }
    onZoomChanged: page.host.zoomed(page.zoom > 1.01)
    // Moves to page `index` (0-based) over `duration` ms, landing exactly where it begins.
    function goTo(index, duration) {
        if (index < 0 || index >= document.pageCount)
            return
        glide.stop()
        const from = list.contentY
        list.positionViewAtIndex(index, ListView.Beginning)
        const to = list.contentY
        glide.index = index
        if (duration <= 0 || Math.abs(to - from) < 0.5)
            return
        list.contentY = from
        glide.from = from
        glide.to = to
        glide.duration = duration
        glide.start()
    }
    // The arrows: a press during a glide counts from the page it is gliding to.
    function step(delta) {
        page.goTo((glide.running ? glide.index : page.current) + delta, VelkTheme.motion.scaled(220))
    }
    NumberAnimation {
        id: glide
        property int index: -1
        target: list
        property: "contentY"
        easing.type: Easing.InOutCubic
        // Pages far away were laid out by estimate: once there, the page is put exactly in place.
        onFinished: if (glide.index >= 0 && glide.index < list.count) list.positionViewAtIndex(glide.index, ListView.Beginning)
    }
    function askPage() {
        const overlays = VelkOverlays.host
        if (!overlays || document.pageCount === 0)
            return
        page.sheetOn(overlays, goToPageSheet, { props: { pages: document.pageCount, page: page.current + 1 } }).then(n => {
            // The sheet is out of the way before the document moves.
            if (typeof n === "number" && n >= 1 && n <= document.pageCount && !page.host.leaving) {
                afterSheet.index = n - 1
                afterSheet.restart()
            }
        })
    }
    Timer {
        id: afterSheet
        property int index: -1
        interval: 300
        onTriggered: if (!page.host.leaving) page.goTo(afterSheet.index, VelkTheme.motion.scaled(320))
    }
    function sheetOn(overlays, content, options) { return overlays.openSheet(content, options) }
    Component { id: goToPageSheet; VelkGoToPageSheet {} }

    onActiveChanged: page.request()
    Component.onCompleted: page.request()
    function request() {
        if (page.active && !page.requested)
            defer.restart()
        else if (!page.active && document.state === "idle")
            defer.stop()
    }
    Timer {
        id: defer
        interval: 300
        onTriggered: {
            if (!page.active)
                return
            if (page.host.paging) {
                defer.restart()
                return
            }
            page.requested = true
        }
    }

    VelkPdfDocument {
        id: document
        path: page.path
        active: page.requested
        onStateChanged: if (document.state === "ready" && page.cover) uncover.restart()
    }
    // The drawn first page has had time to show before the picture over it fades.
    Timer {
        id: uncover
        interval: 520
        onTriggered: page.cover = false
    }

    Item {
        id: box
        anchors.fill: parent
        anchors.topMargin: page.host.safeTop + 68
        anchors.bottomMargin: page.host.insetBottom

        VelkPreviewError {
            anchors.fill: parent
            visible: document.state === "failed"
            message: "Could not read this PDF. It may be encrypted or damaged."
        }
        ListView {
            id: list
            objectName: "pdfPages"
            anchors.fill: parent
            anchors.bottomMargin: bar.height
            // Nothing shows while the document opens; once read it fades in.
            opacity: page.shown ? 1 : 0
            visible: list.opacity > 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(200) } }
            model: document.state === "ready" ? document.pageCount : 0
            spacing: 10
            topMargin: 10
            bottomMargin: 10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: page.zoom > 1.01 ? Flickable.HorizontalAndVerticalFlick : Flickable.VerticalFlick
            contentWidth: Math.max(width, page.pageWidth + 20)
            cacheBuffer: 800
            onMovementStarted: glide.stop()
            delegate: Item {
                id: sheet
                required property int index
                x: Math.max(10, (list.width - page.pageWidth) / 2)
                width: page.pageWidth
                height: page.pageWidth / document.aspect(sheet.index)
                VelkSoftShadow {
                    x: 2
                    width: parent.width
                    height: parent.height
                    offsetY: 2
                    blur: 4
                    color: Qt.rgba(0, 0, 0, 0.45)
                }
                Rectangle {
                    anchors.fill: parent
                    color: "#FAFAFA"
                }
                Image {
                    objectName: "pdfPage" + sheet.index
                    anchors.fill: parent
                    asynchronous: true
                    cache: false
                    // Drawn again only when the width it is shown at changes markedly.
                    source: document.pageUrl(page.path, sheet.index,
                                                    Math.ceil(Math.round(sheet.width / 64) * 64 * Screen.devicePixelRatio))
                }
            }
        }
        Item {
            id: coverLayer
            objectName: "pdfCover"
            // Page 1 where the list lays it out (10 from the top while it shows nothing yet), at
            // the document's own shape once it is read, moving with the list.
            readonly property bool drawn: page.shown && list.count > 0
            readonly property real shape: coverLayer.drawn ? document.aspect(0) : firstPage.ratio
            readonly property rect placed: Qt.rect(Math.max(10, (list.width - page.pageWidth) / 2) - (coverLayer.drawn ? list.contentX : 0),
                                                   coverLayer.drawn ? -list.contentY : 10,
                                                   page.pageWidth, page.pageWidth / Math.max(0.01, coverLayer.shape))
            visible: firstPage.ratio > 0 && page.host.thumbnail !== "" && coverLayer.opacity > 0
            enabled: false
            x: coverLayer.placed.x
            y: coverLayer.placed.y
            width: coverLayer.placed.width
            height: coverLayer.placed.height
            opacity: page.cover ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(220); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
            Item {
                id: coverPicture
                anchors.fill: parent
                // A document opened from its tile is hidden while the tile's picture flies here.
                readonly property VelkHeroTag hero: VelkHeroTag { tag: "viewer:" + page.path; item: coverPicture }
                // Where that flight lands, square as the drawn page is.
                readonly property var heroLanding: ({ rect: Qt.rect(0, 0, coverPicture.width, coverPicture.height), radius: 0 })
                VelkSoftShadow {
                    x: 2
                    width: parent.width
                    height: parent.height
                    offsetY: 2
                    blur: 4
                    color: Qt.rgba(0, 0, 0, 0.45)
                }
                Rectangle {
                    anchors.fill: parent
                    color: "#FAFAFA"
                }
                Image {
                    objectName: "pdfCoverPicture"
                    anchors.fill: parent
                    source: coverLayer.visible ? page.host.thumbnail : ""
                    fillMode: Image.Stretch
                    asynchronous: true
                    cache: true
                    smooth: true
                }
            }
        }
        WheelHandler {
            id: wheel
            target: null
            acceptedModifiers: Qt.ControlModifier
            onWheel: function (event) { page.zoomAt(page.zoom * Math.pow(1.0015, event.angleDelta.y), list.mapFromItem(box, wheel.point.position)) }
        }
        // Two fingers or a touchpad's pinch zoom about the point between them.
        PinchHandler {
            id: pinch
            target: null
            property real startZoom: 1
            onActiveChanged: if (pinch.active) pinch.startZoom = page.zoom
            onActiveScaleChanged: {
                if (pinch.active)
                    page.zoomAt(pinch.startZoom * pinch.activeScale, list.mapFromItem(box, pinch.centroid.position))
            }
        }
        TapHandler { onSingleTapped: page.host.tapped() }

        Rectangle {
            id: bar
            objectName: "pdfBar"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            visible: document.state !== "failed"
            width: Math.min(parent.width - 32, 360)
            height: 56
            radius: height / 2
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.hairline
            VelkIconButton {
                objectName: "pdfPrevious"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                size: 48
                iconSize: 22
                iconText: VelkIcons.chevronLeft
                tooltip: "Previous page"
                actionable: document.state === "ready" && page.current > 0
                onClicked: page.step(-1)
            }
            VelkButton {
                objectName: "pdfPageButton"
                anchors.centerIn: parent
                tone: "ghost"
                small: true
                text: "Page " + (page.current + 1) + " of " + (document.pageCount > 0 ? document.pageCount : "…")
                actionable: document.pageCount > 0
                onClicked: page.askPage()
            }
            VelkIconButton {
                objectName: "pdfNext"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                size: 48
                iconSize: 22
                iconText: VelkIcons.chevronRight
                tooltip: "Next page"
                actionable: document.state === "ready" && page.current < document.pageCount - 1
                onClicked: page.step(1)
            }
        }
    }
}
