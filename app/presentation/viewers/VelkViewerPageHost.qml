import QtQuick
import Parvolan.Theme
import Parvolan.Viewers

// One item of the viewer's pager: it makes the page that the viewer's table names for its file
// and is the page's one way to the viewer.
//
// The page contract. A page is a component whose root Item declares
//   required property string path            the file it shows (a new file makes a new page)
//   required property VelkViewerPageHost host  this item
// and reads from `host`, as bindings:
//   current   this is the page on screen (it may still be sliding in)
//   live      the one page that may play media and decode at full size (2400 px)
//   warm      the page may read and decode its content (1200 px when not live); pages that are
//             not warm hold at most a preview and read nothing
//   settled   the viewer's opening transition has ended
//   origin    this is the file the viewer was opened on
//   local     a file of this computer (false for another device's file or a received preview)
//   leaving   the viewer is closing: stop starting work
//   generation  bumped when the file was edited; the page is remade for it anyway
//   insets    room the viewer's bars take: insetLeft, insetTop, insetRight, insetBottom
//   safeTop   room at the top that belongs to the window (included in insetTop)
//   chrome    the bars are shown
//   paging    the pager is moving between pages
//   thumbnail  for the opened file: the opener's picture of it ("" for none)
//   aspectRatio  for the opened file: that picture's width over height (0 when not known)
//   playback  for the opened file of a received preview: where and how another device's
//             playback carries on here ({ positionMs, speed, autoplay }); else empty
// and calls on `host`:
//   zoomed(bool)       the content is zoomed (or busy): paging stops while true
//   tapped()           a single tap on the content: the bars show or hide
//   unreadable()       a code page cannot show the file as code: it becomes a text page
//   dragBy(dx, dy)     a vertical drag that belongs to the viewer (pull down to close)
//   release(vx, vy)    the end of such a drag, in pixels per second
//   showActions(x, y)  the file actions, at a point of the page
//   close()            leave the viewer
//   started()          a media page's handed-over playback runs
//   failed(error)      it could not start, with the reason the sending device hears
// A page whose content has no use for some vertical drags declares `pullsViewer: true`: such a
// drag (see VelkViewerDragSplit) then pulls the viewer down to close or its info sheet up. A
// page that scrolls gives `scrollY` (its content's vertical offset) and `atTop` as well; a page
// that reports itself zoomed keeps every drag, and so does one while its `holdsDrag` is true (text
// being selected).
// A page whose zoom outlives paging away from it says so in `zoomedIn`: paging locks again when the
// pager comes to rest on it zoomed.
// A page may also define `function handOff(rect)` (hand a playing video to the floating player
// when the viewer closes; answers whether it did) and `function pictureRect()`; the viewer
// calls them on the current page when present. Only the current page's reports count.
Item {
    id: host

    required property int index
    required property string filePath
    // The FileViewerScreen, handed over untyped: the linter does not know its functions.
    required property var screen

    readonly property string path: host.filePath
    readonly property VelkViewerFrame frame: host.screen.frame
    readonly property bool current: host.index === host.frame.current
    readonly property bool live: host.frame.warmth >= 0 && host.frame.isLive(host.index)
    readonly property bool warm: host.frame.warmth >= 0 && host.frame.isWarm(host.index)
    readonly property bool settled: host.frame.settled
    readonly property bool origin: host.path === host.frame.initialPath
    readonly property bool local: host.screen.local
    readonly property bool leaving: host.screen.leaving
    readonly property int generation: host.frame.revision >= 0 ? host.frame.generation(host.path) : 0
    readonly property bool chrome: host.frame.chrome
    readonly property bool paging: host.screen.paging
    readonly property var playback: host.origin ? host.screen.playback : ({})
    readonly property string thumbnail: host.origin ? host.screen.thumbnail : ""
    readonly property real aspectRatio: host.origin ? host.screen.aspectRatio : 0
    readonly property real insetLeft: host.screen.insetLeft
    readonly property real insetTop: host.screen.insetTop
    readonly property real safeTop: host.screen.safeTop
    readonly property real insetRight: host.screen.insetRight
    readonly property real insetBottom: host.screen.insetBottom
    // The page the table chose, and the page item made from it.
    readonly property string pageName: host.frame.revision >= 0 ? host.frame.pageOf(host.path) : ""
    property Item page: null

    function zoomed(value) { host.frame.lock(host.index, value) }
    function tapped() { if (host.current) host.frame.chrome = !host.frame.chrome }
    function unreadable() { host.frame.notCode(host.index) }
    function dragBy(dx, dy) { if (host.current) host.screen.dragBy(dx, dy) }
    function release(vx, vy) { if (host.current) host.screen.release(vx, vy) }
    function showActions(x, y) { if (host.current) host.screen.showActionsInScene(host.mapToItem(null, x, y)) }
    function close() { if (host.current) host.screen.close() }
    function started() { if (host.origin) host.screen.playbackStarted() }
    function failed(error) { if (host.origin) host.screen.playbackFailed(error) }

    objectName: "viewerPage" + host.index
    clip: true

    // Documents are read on the background; pictures, films and songs lie over the viewer's
    // backdrop.
    readonly property bool document: host.pageName === "pdf" || host.pageName === "text" || host.pageName === "archive"
                                     || host.pageName === "package" || host.pageName === "unknown"
    Rectangle {
        objectName: "viewerDocumentBox"
        anchors.fill: parent
        z: -1
        visible: host.document
        color: VelkTheme.colors.background
    }

    // Over the page, watching only: the page's own handlers see every event as well.
    VelkViewerDragSplit {
        anchors.fill: parent
        z: 1
        enabled: host.current && host.pulls(host.page)
        zoomed: host.frame.locked || host.holds(host.page)
        position: host.scrollOf(host.page)
        atTop: host.topOf(host.page)
        onDragged: (dx, dy) => host.dragBy(dx, dy)
        onReleased: (vx, vy) => host.release(vx, vy)
    }
    // The page reaches here untyped: the linter does not know what each page declares.
    function pulls(page) { return !!page && page.pullsViewer === true }
    function scrollOf(page) { return page && typeof page.scrollY === "number" ? page.scrollY : 0 }
    function topOf(page) { return !page || page.atTop !== false }
    function holds(page) { return !!page && page.holdsDrag === true }

    // A new page whenever the file's name, the table's choice or the edit generation changes.
    readonly property string made: host.path + "#" + host.pageName + "#" + host.generation
    onMadeChanged: host.remake()
    Component.onCompleted: host.remake()
    function remake() {
        if (host.page)
            host.page.destroy()
        host.page = null
        const component = host.screen.pageComponent(host.pageName)
        host.page = component.createObject(host, { path: host.path, host: host })
        if (host.page)
            host.page.anchors.fill = host
    }
}
