import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Viewers
import Parvolan.Video
import Parvolan.Code
import Parvolan.Music
import Parvolan.Cast
import Parvolan.Workspace

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The full-window file viewer: one file at a time in a sideways pager through its siblings,
// with a top bar, a strip of the siblings (or a grip for one file), side arrows, the keys and
// the file's commands. It fades in over whatever opened it and fades out when closed; `closing`
// tells the opener which file was on screen, `fileChanged` every change made from inside.
//
// Each file is shown by the page its kind names in `pageComponent`, the one table of pages;
// the contract between the viewer and a page is written at VelkViewerPageHost.
FocusScope {
    id: viewer

    property var files: []
    property string initialPath: ""
    // A file of this computer; false for another device's file or a received preview.
    property bool local: true
    // How the window moves a file to the Trash where its Undo lives: function (path, done), with
    // `done(true)` once the file went. Without one the viewer moves it itself, with no Undo.
    property var trashWith: null
    // How the window sends files to another device: function (paths). Without one the menu
    // offers no sending.
    property var sendWith: null
    // For another device's file at `initialPath`: { size, modifiedMs } as that device gave
    // them, shown rather than those of the copy or stream here.
    property var origin: ({})
    // The origin of the file shown now.
    readonly property var shownOrigin: frameModel.path === viewer.initialPath ? viewer.origin : ({})
    // Opens without the fade.
    property bool instant: false
    // What the opener already shows of `initialPath`: an image source of its picture ("" for
    // none) and that picture's width over height (0 when not known). The page of the opened file
    // starts from them, so the picture that flies in lands on the rectangle the page keeps.
    property string thumbnail: ""
    property real aspectRatio: 0
    // For a file another device handed over with its playback: where and how it carries on
    // here ({ positionMs, speed, autoplay }); empty otherwise. The opened file's page says
    // `playbackStarted` once it plays (at once for a file that does not play), or
    // `playbackFailed` with the reason.
    property var playback: ({})

    readonly property alias frame: frameModel
    readonly property var actions: commands.model
    readonly property alias pager: list
    readonly property bool leaving: viewer.closing
    property bool closing: false
    // The pager follows the frame only once it has been placed on the opened file.
    property bool placed: false
    readonly property bool paging: list.moving
    // Room at the top that belongs to the window, not to the viewer: a window that draws its
    // own close, minimise and zoom buttons there sets it. The bars and pages start below it.
    property real safeTop: 0
    // Room the bars take, for pages that keep their content clear of them.
    readonly property real insetLeft: frameModel.chrome ? 14 : 0
    readonly property real insetTop: viewer.safeTop + (frameModel.chrome ? 68 + 4 : 0)
    readonly property real insetRight: frameModel.chrome ? 14 : 0
    readonly property real insetBottom: frameModel.chrome ? (frameModel.count > 1 ? 108 : 30) : 0
    // How far the page is pulled down to close it.
    property point pull: Qt.point(0, 0)
    // What the vertical drag under way drives: "" (none), "page" or "sheet".
    property string dragTarget: ""
    readonly property real progress: Math.max(0, Math.min(1, viewer.pull.y / 320))

    // The viewer starts to close, with the file then shown.
    signal closingStarted(string path)
    // The viewer has faded out: its opener drops it.
    signal closed()
    signal fileChanged(var result)
    signal playbackStarted()
    signal playbackFailed(string error)

    // The page of each kind of file. A kind without a page of its own yet is shown as the
    // nearest one that can (code as text) or as the error page.
    function pageComponent(name) {
        switch (name) {
        case "code": return codePage
        case "text": return textPage
        case "image": return imagePage
        case "pdf": return pdfPage
        case "archive": return archivePage
        case "package": return packagePage
        case "video": return videoPage
        case "audio": return audioPage
        default: return unknownPage
        }
    }
    Component { id: textPage; VelkTextPage {} }
    Component { id: codePage; CodePage {} }
    Component { id: imagePage; VelkImagePage {} }
    Component { id: pdfPage; VelkPdfPage {} }
    Component { id: archivePage; VelkArchivePage {} }
    Component { id: packagePage; VelkPackagePage {} }
    Component { id: videoPage; VelkVideoPage {} }
    Component { id: audioPage; VelkViewerSongPage {} }
    Component {
        id: unknownPage
        Item {
            id: unknown
            required property string path
            required property VelkViewerPageHost host
            readonly property bool pullsViewer: true
            readonly property real scrollY: -unknownError.contentY
            readonly property bool atTop: unknownError.atYBeginning
            VelkPreviewError {
                id: unknownError
                anchors.fill: parent
                anchors.topMargin: unknown.host.safeTop + 68
                message: "This format needs a compatible app. Use \"Open with another app\" from the menu."
            }
        }
    }

    function go(index) {
        if (index === frameModel.current || index < 0 || index >= frameModel.count || viewer.closing)
            return
        const step = Math.abs(index - frameModel.current) === 1 && !VelkTheme.motion.animationsDisabled
        list.highlightMoveDuration = step ? VelkTheme.motion.scaled(260) : 0
        list.currentIndex = index
        restAfterMove.interval = step ? VelkTheme.motion.scaled(260) + 20 : 0
        restAfterMove.restart()
    }
    function close() {
        if (viewer.closing)
            return
        viewer.closing = true
        frameModel.leave()
        musicHold.leave()
        const page = viewer.currentPage()
        if (page && typeof page.handOff === "function")
            page.handOff(typeof page.pictureRect === "function" ? page.pictureRect() : Qt.rect(0, 0, 0, 0))
        viewer.closingStarted(frameModel.path)
        fade.from = viewer.opacity
        fade.to = 0
        fade.duration = viewer.instant ? 0 : VelkTheme.motion.scaled(380)
        fade.restart()
    }
    // The viewer's part in the music player: the queue, the handed song, following its moves.
    readonly property alias musicHold: musicHold
    VelkViewerMusic {
        id: musicHold
        screen: viewer
        frame: frameModel
        onHandedStarted: viewer.playbackStarted()
        onHandedFailed: error => viewer.playbackFailed(error)
    }
    // How much of the viewer's bars the pages under the pager ask for. A video's cinema player
    // draws its own bars (back, cast, file actions, its timeline): there the top bar and strip
    // give way (0); any other page has them (1). Across a swipe the two blend, so the bars fade
    // with the page rather than jump when the page changes.
    readonly property real barShare: {
        const count = frameModel.count
        if (frameModel.revision < 0 || count === 0)
            return 1
        const moving = list.width > 0 && (list.moving || list.dragging)
        const at = moving ? Math.max(0, Math.min(count - 1, (list.contentX - list.originX) / list.width)) : frameModel.current
        const low = Math.floor(at)
        const high = Math.min(count - 1, Math.ceil(at))
        const own = index => frameModel.pageAt(index) === "video" ? 0 : 1
        return own(low) + (own(high) - own(low)) * (at - low)
    }
    // The bars slide out (1) or in (0), easing in as they leave and out as they come back.
    property real barsOut: 0
    NumberAnimation {
        id: barsSlide
        target: viewer
        property: "barsOut"
        easing.type: Easing.Bezier
    }
    Connections {
        target: frameModel
        function onChromeChanged() {
            barsSlide.stop()
            barsSlide.to = frameModel.chrome ? 0 : 1
            barsSlide.easing.bezierCurve = frameModel.chrome ? [0.23, 1, 0.32, 1, 1, 1] : [0.4, 0, 1, 1, 1, 1]
            barsSlide.duration = VelkTheme.motion.scaled(260)
            barsSlide.start()
        }
    }
    // A video lies on black, as a player does.
    readonly property bool onPlayer: frameModel.revision >= 0 && frameModel.pageAt(frameModel.current) === "video"
    // The track page has its own controls: no side arrows over them.
    readonly property bool onSong: frameModel.revision >= 0 && frameModel.pageAt(frameModel.current) === "audio"
    // Nothing lies over the viewer: no sheet, editor or preview of its own, no overlay of the window.
    function inFront() {
        const overlays = VelkOverlays.host
        return !sheet.engaged && !codeLayers.inFront && !(overlays && viewer.openOn(overlays) > 0)
    }
    function openOn(overlays) { return overlays.openCount }
    // A song or video goes to the cast sheet (with the page's player, so it pauses here and
    // carries on there); any other file to the devices it can be opened on.
    function devices() {
        const path = frameModel.path
        const page = viewer.currentPage()
        const kind = frameModel.pageOf(path)
        if (kind === "video") {
            if (page && typeof page.openCastSheet === "function")
                page.openCastSheet()
            else
                VelkCastSheets.open(path, true, null, "")
        } else if (kind === "audio") {
            const music = musicHold.player
            const playing = !!music && music.currentPath === path
            VelkCastSheets.open(path, false, playing ? VelkMusic.castPlayer : null, "", playing ? music.title : "")
        } else {
            VelkCastSheets.openOnDevice(path)
        }
    }
    function currentPage() { return viewer.pageOf(list.currentItem) }
    // Items reach here untyped: the linter does not know a page host's page or the strip's reveal.
    function pageOf(host) { return host ? host.page : null }
    function revealStrip(strip, animate) {
        if (strip && strip.reveal)
            strip.reveal(animate)
    }
    function changed(result) {
        if (result && result.change && result.change !== "none")
            viewer.fileChanged(result)
        frameModel.changed(result)
        // Once the pager has taken the change in: the file now shown may be a zoomed one.
        Qt.callLater(viewer.lockOnZoomed)
    }
    // The pager came to rest.
    function rest() {
        frameModel.rest()
        viewer.lockOnZoomed()
    }
    // A page that keeps its zoom while away (a PDF) is still zoomed when paged back to: a
    // sideways pan of it must pan, not page.
    function lockOnZoomed() {
        const page = viewer.currentPage()
        if (!viewer.closing && !frameModel.locked && page && page.zoomedIn === true)
            frameModel.lock(frameModel.current, true)
    }
    // The file's commands, kept beside the viewer; the menu opens at `at` (in the viewer's coordinates).
    readonly property alias commands: commands
    VelkViewerCommands {
        id: commands
        screen: viewer
        frame: frameModel
    }
    function showActions(at) { commands.showActions(at) }
    // While the viewer shows, the window's floating players and cards keep off it; they come
    // back as it starts to close, so the playing song's art can fly into the mini player.
    VelkHideFloatingChrome {
        id: floatingHidden
        route: viewer.closing ? null : floatingHidden.VelkRouteScope.screenRoute
    }
    function showActionsInScene(at) { viewer.showActions(viewer.mapFromItem(null, at.x, at.y)) }
    function askRename() { commands.askRename() }
    function askTrash() { commands.askTrash() }
    function askTransfer(move) { commands.askTransfer(move) }
    function openInfo() {
        sheet.open()
    }
    // A vertical drag a page handed over: its first move picks what it drives, the info sheet
    // (upwards from rest) or the page itself (pulled down to close, sideways free, never above
    // where it rests), for the rest of the drag.
    function dragBy(dx, dy) {
        if (viewer.closing)
            return
        if (viewer.dragTarget === "") {
            if (dy === 0)
                return
            viewer.dragTarget = dy < 0 && viewer.pull.y <= 0 ? "sheet" : "page"
        }
        if (viewer.dragTarget === "sheet") {
            sheet.dragBy(dy)
            return
        }
        settleBack.stop()
        viewer.pull = Qt.point(viewer.pull.x + dx, Math.max(0, viewer.pull.y + dy))
    }
    function release(vx, vy) {
        const target = viewer.dragTarget
        viewer.dragTarget = ""
        if (viewer.closing)
            return
        if (target === "sheet") {
            sheet.release(vy)
            return
        }
        if (frameModel.pullCloses(viewer.pull.y, vy)) {
            viewer.close()
            return
        }
        settleBack.from = viewer.pull
        settleBack.restart()
    }
    objectName: "fileViewer"
    focus: true
    opacity: viewer.instant ? 1 : 0
    Component.onCompleted: {
        frameModel.open(viewer.files, viewer.initialPath)
        list.currentIndex = frameModel.current
        list.positionViewAtIndex(frameModel.current, ListView.Beginning)
        viewer.placed = true
        viewer.forceActiveFocus()
        // A file that does not play is up as soon as it shows; a media page says so itself.
        const opened = frameModel.pageAt(frameModel.current)
        if (opened !== "video" && opened !== "audio")
            Qt.callLater(() => viewer.playbackStarted())
        if (viewer.instant || VelkTheme.motion.animationsDisabled) {
            viewer.opacity = 1
            frameModel.settle()
        } else {
            fade.from = 0
            fade.to = 1
            fade.duration = VelkTheme.motion.scaled(380)
            fade.start()
        }
    }

    NumberAnimation {
        id: fade
        target: viewer
        property: "opacity"
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        onFinished: {
            if (viewer.closing)
                viewer.closed()
            else
                frameModel.settle()
        }
    }
    PropertyAnimation {
        id: settleBack
        target: viewer
        property: "pull"
        to: Qt.point(0, 0)
        duration: VelkTheme.motion.scaled(340)
        easing.type: Easing.OutBack
        easing.overshoot: 0.6
    }
    Timer {
        id: restAfterMove
        onTriggered: viewer.rest()
    }

    VelkViewerFrame {
        id: frameModel
        onCloseRequested: viewer.close()
        onJumpRequested: function (index) {
            list.highlightMoveDuration = 0
            list.currentIndex = index
            list.positionViewAtIndex(index, ListView.Beginning)
        }
        onCurrentChanged: {
            if (list.currentIndex !== frameModel.current)
                list.currentIndex = frameModel.current
            sheet.close()
            viewer.revealStrip(stripLoader.item, true)
        }
    }
    // Players of the videos beside the live one, made ahead; a video left while it played
    // waits here paused for a return. Only warm pages keep theirs.
    readonly property alias videoPreloads: videoPreloads
    VideoPreloads { id: videoPreloads }
    Connections {
        target: frameModel
        function onLiveChanged() { videoPreloads.keepOnly(viewer.warmPaths()) }
    }
    function warmPaths() {
        const paths = []
        for (let i = 0; i < frameModel.count; ++i) {
            if (frameModel.isWarm(i))
                paths.push(frameModel.files[i])
        }
        return paths
    }
    Keys.onPressed: function (event) {
        const control = (event.modifiers & Qt.ControlModifier) !== 0
        const plain = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) === 0
        if (event.key === Qt.Key_Escape) {
            if (sheet.engaged)
                sheet.close()
            else
                viewer.close()
        } else if (event.key === Qt.Key_Left && plain) {
            viewer.go(frameModel.current - 1)
        } else if (event.key === Qt.Key_Right && plain) {
            viewer.go(frameModel.current + 1)
        } else if (control && event.key === Qt.Key_I) {
            viewer.openInfo()
        } else if (control && event.key === Qt.Key_O) {
            commands.model.openWith(frameModel.path)
        } else if (control && event.key === Qt.Key_W) {
            viewer.close()
        } else if (control && event.key === Qt.Key_C) {
            commands.copy()
        } else if (event.key === Qt.Key_Space && plain) {
            viewer.close()
        } else if ((event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) && control) {
            viewer.zoomPage(1.25)
        } else if (event.key === Qt.Key_Minus && control) {
            viewer.zoomPage(0.8)
        } else if (event.key === Qt.Key_0 && control) {
            viewer.zoomPage(0)
        } else {
            event.accepted = false
            return
        }
        event.accepted = true
    }
    // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page on screen when it zooms (factor 0 resets).
    function zoomPage(factor) {
        const page = viewer.currentPage()
        if (page && typeof page.zoomBy === "function")
            page.zoomBy(factor)
    }

    // Behind the pager, fading as the page is pulled away: black behind a film or a song, else a
    // light veil of the background that leaves the opener in sight; a document page brings its
    // own background (VelkViewerPageHost).
    Rectangle {
        objectName: "viewerBackdrop"
        anchors.fill: parent
        color: viewer.onPlayer || viewer.onSong ? "black" : VelkTheme.colors.background
        opacity: (viewer.onSong ? 1 : 0.28) * Math.max(0, Math.min(1, 1 - 1.3 * viewer.progress))
    }

    ListView {
        id: list
        objectName: "viewerPager"
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        highlightMoveDuration: 0
        boundsBehavior: Flickable.StopAtBounds
        // A pull holds the page where it is: it moves with the pointer, not the pager.
        interactive: !frameModel.locked && frameModel.count > 1 && !viewer.closing && viewer.dragTarget === ""
        // The arrows page through go(), which lets the frame settle on the new page. A page whose
        // control held the keys (a playing video's player) leaves the pager itself with them
        // when it goes, and a pager that moved on its own would leave the next pages cold.
        keyNavigationEnabled: false
        // The neighbours stay made, so paging back finds them as they were.
        cacheBuffer: Math.max(0, width)
        reuseItems: false
        model: frameModel.pages
        transform: [
            Scale {
                origin.x: list.width / 2
                origin.y: list.height / 2
                xScale: 1 - Math.max(0, Math.min(0.3, viewer.pull.y / 900)) - 0.12 * sheet.value
                yScale: xScale
            },
            Translate { x: viewer.pull.x; y: viewer.pull.y - 0.2 * viewer.height * sheet.value }
        ]
        onCurrentIndexChanged: if (viewer.placed) frameModel.pageChanged(list.currentIndex)
        onMovementStarted: frameModel.moving()
        onMovementEnded: viewer.rest()
        delegate: VelkViewerPageHost {
            width: list.width
            height: list.height
            screen: viewer
        }
        // A right click anywhere on the page opens the file actions there.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: function (point) { viewer.showActions(list.mapToItem(viewer, point.position.x, point.position.y)) }
        }
    }

    VelkViewerTopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        y: -height * viewer.barsOut
        opacity: Math.max(0, Math.min(1, (1 - 3 * viewer.progress) * viewer.barShare))
        // Not drawn and taking no press over a player, but still read out: it names the file.
        enabled: frameModel.chrome && viewer.barShare >= 0.5
        topInset: viewer.safeTop
        path: frameModel.path
        origin: viewer.shownOrigin
        generation: frameModel.revision >= 0 ? frameModel.generation(frameModel.path) : 0
        onCloseWanted: viewer.close()
        onOpenWanted: commands.model.openWith(frameModel.path)
        onDevicesWanted: viewer.devices()
        onActionsWanted: function (at) { viewer.showActions(viewer.mapFromItem(null, at.x, at.y)) }
    }

    Loader {
        id: stripLoader
        anchors.left: parent.left
        anchors.right: parent.right
        y: parent.height - height * (1 - viewer.barsOut)
        opacity: Math.max(0, Math.min(1, (1 - 3 * viewer.progress) * viewer.barShare))
        // Not drawn and taking no press over a player, but still read out: it names the file.
        enabled: frameModel.chrome && viewer.barShare >= 0.5
        sourceComponent: frameModel.count > 1 ? stripBar : gripBar
        onLoaded: viewer.revealStrip(stripLoader.item, false)
    }
    Component {
        id: stripBar
        VelkViewerStrip {
            frame: frameModel
            onPicked: function (index) { viewer.go(index) }
        }
    }
    Component {
        id: gripBar
        Rectangle {
            id: grip
            objectName: "viewerGrip"
            height: 30
            color: VelkTheme.colors.background
            Accessible.role: Accessible.Button
            Accessible.name: "File details"
            Accessible.onPressAction: grip.showActions()
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                width: 36
                height: 4
                radius: 2
                color: VelkTheme.colors.line
            }
            TapHandler { onTapped: grip.showActions() }
            // One file has no strip: its grip opens the file's actions, above the grip.
            function showActions() { viewer.showActions(grip.mapToItem(viewer, grip.width / 2, 0)) }
        }
    }

    VelkViewerArrow {
        objectName: "viewerPrevious"
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        shown: frameModel.chrome && frameModel.count > 1 && frameModel.current > 0 && !viewer.onSong
        iconText: VelkIcons.chevronLeft
        tooltip: "Previous  ←"
        onClicked: viewer.go(frameModel.current - 1)
    }
    VelkViewerArrow {
        objectName: "viewerNext"
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        shown: frameModel.chrome && frameModel.count > 1 && frameModel.current < frameModel.count - 1 && !viewer.onSong
        iconText: VelkIcons.chevronRight
        tooltip: "Next  →"
        onClicked: viewer.go(frameModel.current + 1)
    }

    // The code bar, the code editor and the HTML preview: the editor comes over everything.
    VelkViewerCodeLayers {
        id: codeLayers
        anchors.fill: parent
        z: codeLayers.inFront ? 10 : 0
        screen: viewer
        frame: frameModel
        sheetUp: sheet.engaged
    }
    VelkViewerSheet {
        id: sheet
        anchors.fill: parent
        path: frameModel.path
        origin: viewer.shownOrigin
        generation: frameModel.revision >= 0 ? frameModel.generation(frameModel.path) : 0
        local: viewer.local
        safeTop: viewer.safeTop
        canEdit: viewer.local && frameModel.revision >= 0
                 && (frameModel.pageOf(frameModel.path) === "code" || frameModel.pageOf(frameModel.path) === "text")
        canSave: !viewer.local && typeof viewer.shownOrigin.save === "function"
        onOpenWanted: commands.model.openWith(frameModel.path)
        onRenameWanted: viewer.askRename()
        onTrashWanted: viewer.askTrash()
        onSaveWanted: commands.saveCopy()
        onShareWanted: commands.share()
        onEditWanted: codeLayers.openEditor()
        onWallpaperWanted: VelkPageCommands.setWallpaper(frameModel.path)
        onTransferWanted: move => viewer.askTransfer(move)
    }

}
