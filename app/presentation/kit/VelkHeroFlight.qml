import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The stand-in for a hero transition: a still picture of `from` flies to the place of `to`,
// rounding its corners from `fromRadius` to `toRadius` on the way, while both ends are hidden.
// Put one over the pages (it fills its parent); `fly` answers with a promise that settles when
// the flight has landed and the two ends show again. A `shuttle` component given to `fly`
// flies in place of the picture; it is sized to the flying shape and reads the flight's `t`
// through its own `t` property (VelkSearchShuttle is the search field's).
Item {
    id: flight

    property bool flying: false
    property real t: 0
    property rect startRect
    property rect endRect
    property real fromRadius: 0
    property real toRadius: 0
    property Item shuttleItem: null
    readonly property real eased: VelkRules.ease(0.77, 0, 0.175, 1, flight.t)

    anchors.fill: parent
    z: 800

    function rectOf(item) {
        const corner = item.mapToItem(flight, 0, 0)
        return Qt.rect(corner.x, corner.y, item.width, item.height)
    }
    function fly(from, to, fromRadius, toRadius, duration, shuttle) {
        return new Promise(resolve => {
            if (flight.shuttleItem)
                flight.shuttleItem.destroy()
            flight.shuttleItem = shuttle ? shuttle.createObject(proxy) : null
            if (flight.shuttleItem) {
                flight.shuttleItem.anchors.fill = proxy
                flight.shuttleItem.t = Qt.binding(() => flight.t)
            }
            flight.startRect = flight.rectOf(from)
            flight.endRect = flight.rectOf(to)
            flight.fromRadius = fromRadius || 0
            flight.toRadius = toRadius || 0
            picture.sourceItem = flight.shuttleItem ? null : from
            picture.scheduleUpdate()
            const landed = () => {
                from.opacity = 1
                to.opacity = 1
                picture.sourceItem = null
                if (flight.shuttleItem) {
                    flight.shuttleItem.destroy()
                    flight.shuttleItem = null
                }
                flight.flying = false
                resolve(true)
            }
            flight.flying = true
            from.opacity = 0
            to.opacity = 0
            if (VelkTheme.motion.animationsDisabled) {
                flight.t = 1
                landed()
                return
            }
            run.duration = duration || 420
            run.onFinishedOnce = landed
            flight.t = 0
            run.restart()
        })
    }

    NumberAnimation {
        id: run
        property var onFinishedOnce: null
        target: flight
        property: "t"
        from: 0
        to: 1
        onFinished: {
            const done = run.onFinishedOnce
            run.onFinishedOnce = null
            if (done)
                done()
        }
    }

    Rectangle {
        id: proxy
        objectName: "heroProxy"
        visible: flight.flying
        x: flight.startRect.x + (flight.endRect.x - flight.startRect.x) * flight.eased
        y: flight.startRect.y + (flight.endRect.y - flight.startRect.y) * flight.eased
        width: flight.startRect.width + (flight.endRect.width - flight.startRect.width) * flight.eased
        height: flight.startRect.height + (flight.endRect.height - flight.startRect.height) * flight.eased
        radius: flight.fromRadius + (flight.toRadius - flight.fromRadius) * flight.eased
        color: "transparent"
        clip: true
        ShaderEffectSource {
            id: picture
            anchors.fill: parent
            live: false
            hideSource: false
        }
    }
}
