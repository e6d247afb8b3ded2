import QtQuick
import Parvolan.Viewers

// Watches the pointer over a page and hands a vertical drag to the viewer (pull down to close,
// pull up for the info sheet) when the page has no use for it: once the pointer has travelled
// 48 px, mostly up or down, while the page's content stayed where it was and nothing is zoomed;
// a downward drag only from the content's top. It only watches, so the page's own scrolling,
// panning and pinching see every event; a drag the page took stays the page's to the end, and a
// second finger ends any pull.
//
// `position` is the content's vertical offset (a drag that moves it belongs to the page) and
// `atTop` whether the content shows its top; a page whose content does not scroll leaves both.
Item {
    id: split

    property bool zoomed: false
    property real position: 0
    property bool atTop: true
    // The current drag pulls the viewer.
    readonly property bool pulling: split.decision === "viewer"
    // "" while undecided, "viewer" or "page" for the rest of the drag.
    property string decision: ""

    signal dragged(real dx, real dy)
    signal released(real vx, real vy)

    property point last: Qt.point(0, 0)
    property point travel: Qt.point(0, 0)
    property real startY: 0
    property var velocity: Qt.vector2d(0, 0)
    // The handler that follows the drag's pointer; the other one only notices a second finger.
    property PointHandler tracked: null

    function pressed(handler) {
        if (split.tracked && split.tracked.point.id === handler.point.id)
            return
        if (split.tracked) {
            split.up()
            split.decision = "page"
            return
        }
        split.tracked = handler
        split.decision = ""
        split.last = handler.point.scenePosition
        split.travel = Qt.point(0, 0)
        split.startY = split.position
        split.velocity = Qt.vector2d(0, 0)
    }
    function lifted(handler) {
        if (split.tracked !== handler)
            return
        split.tracked = null
        split.up()
    }
    function moved(handler) {
        if (split.tracked !== handler)
            return
        const at = handler.point.scenePosition
        const dx = at.x - split.last.x
        const dy = at.y - split.last.y
        split.last = at
        split.velocity = handler.point.velocity
        if (split.decision === "page")
            return
        if (split.decision === "viewer") {
            split.dragged(dx, dy)
            return
        }
        split.travel = Qt.point(split.travel.x + dx, split.travel.y + dy)
        split.decision = VelkViewerDrags.split(split.travel.x, split.travel.y, split.position - split.startY,
                                               split.zoomed, split.atTop)
        if (split.decision === "viewer")
            split.dragged(split.travel.x, split.travel.y)
    }
    function up() {
        const was = split.decision
        split.decision = ""
        if (was === "viewer")
            split.released(split.velocity.x, split.velocity.y)
    }

    // Two alike: each takes a pointer of its own, so a second finger shows as the other one.
    PointHandler {
        id: first
        onActiveChanged: first.active ? split.pressed(first) : split.lifted(first)
        onPointChanged: if (first.active) split.moved(first)
    }
    PointHandler {
        id: second
        onActiveChanged: second.active ? split.pressed(second) : split.lifted(second)
        onPointChanged: if (second.active) split.moved(second)
    }
}
