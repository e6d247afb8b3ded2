import QtQuick
import QtQuick.Window
import Parvolan.Theme
import Parvolan.Kit

// The stand-in for a hero transition: the hero of the page on top (`to` while a page comes in,
// `from` with `options.popping` while one leaves) flies from the place of `from` to the place
// of `to`, rounding its corners from `fromRadius` to `toRadius` on the way, while both ends
// are hidden. It flies live, or with `options.snapshot` as a still picture (at most four
// megapixels, fitted into the flying shape with "cover" from the top). Put one over the pages
// (it fills its parent); `fly` answers with a promise that settles when the flight has landed
// and the two ends show again. A `shuttle` component given to `fly` flies in place of the
// hero; it is sized to the flying shape and reads the flight's `t` through its own `t`
// property (VelkSearchShuttle is the search field's), and starts with `options.shuttleProperties`
// (what it draws, say). With an end missing there is nothing to fly
// between: `fly` answers false at once; an end that goes while the flight is under way (its
// tile scrolled away and was dropped) lets the flight land all the same.
Item {
    id: flight

    property bool flying: false
    property real t: 0
    property rect startRect
    property rect endRect
    property real fromRadius: 0
    property real toRadius: 0
    property Item shuttleItem: null
    property Item hero: null
    property bool snapshot: false
    readonly property rect flightRect: VelkRules.flightRect(flight.startRect, flight.endRect, flight.t)

    anchors.fill: parent
    z: 800

    // Where the item shows, turned or scaled as it is (a peek's tilted card): its bounds here.
    function rectOf(item) {
        return item.mapToItem(flight, Qt.rect(0, 0, item.width, item.height))
    }
    function fly(from, to, fromRadius, toRadius, duration, shuttle, options) {
        const opts = options || {}
        if (!from || !to)
            return Promise.resolve(false)
        return new Promise(resolve => {
            if (flight.shuttleItem)
                flight.shuttleItem.destroy()
            flight.shuttleItem = shuttle ? shuttle.createObject(proxy, opts.shuttleProperties || {}) : null
            if (flight.shuttleItem) {
                flight.shuttleItem.anchors.fill = proxy
                flight.shuttleItem.t = Qt.binding(() => flight.t)
            }
            flight.startRect = flight.rectOf(from)
            flight.endRect = flight.rectOf(to)
            flight.fromRadius = fromRadius || 0
            flight.toRadius = toRadius || 0
            // The hero that flies is hidden by the picture taken of it (its own opacity would
            // be in the picture); the other end is made transparent.
            const hero = opts.popping ? from : to
            const other = opts.popping ? to : from
            flight.snapshot = opts.snapshot === true
            flight.hero = flight.shuttleItem ? null : hero
            if (flight.hero && flight.snapshot) {
                const ratio = VelkRules.snapshotRatio(flight.Screen.devicePixelRatio, Qt.size(hero.width, hero.height))
                picture.textureSize = Qt.size(Math.max(1, Math.round(hero.width * ratio)),
                                              Math.max(1, Math.round(hero.height * ratio)))
            } else {
                picture.textureSize = Qt.size(0, 0)
            }
            picture.sourceItem = flight.hero
            picture.scheduleUpdate()
            const landed = () => {
                if (other)
                    other.opacity = 1
                if (hero)
                    hero.opacity = 1
                picture.sourceItem = null
                flight.hero = null
                if (flight.shuttleItem) {
                    flight.shuttleItem.destroy()
                    flight.shuttleItem = null
                }
                flight.flying = false
                resolve(true)
            }
            flight.flying = true
            other.opacity = 0
            if (!flight.hero)
                hero.opacity = 0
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
        x: flight.flightRect.x
        y: flight.flightRect.y
        width: flight.flightRect.width
        height: flight.flightRect.height
        radius: VelkRules.flightRadius(flight.fromRadius, flight.toRadius, flight.t)
        color: "transparent"
        clip: true
        ShaderEffectSource {
            id: picture
            objectName: "heroPicture"
            readonly property rect placed: flight.snapshot && flight.hero
                ? VelkRules.coverTopCentre(Qt.size(flight.hero.width, flight.hero.height),
                                           Qt.size(proxy.width, proxy.height))
                : Qt.rect(0, 0, proxy.width, proxy.height)
            x: picture.placed.x
            y: picture.placed.y
            width: picture.placed.width
            height: picture.placed.height
            live: !flight.snapshot
            hideSource: true
            // Drawn through the rounding below where the renderer runs shaders; the software
            // renderer shows it as it is, with square corners.
            visible: !rounding.drawn
        }
        ShaderEffect {
            id: rounding
            objectName: "heroRounding"
            readonly property bool drawn: rounding.GraphicsInfo.api !== GraphicsInfo.Software
                                          && rounding.status !== ShaderEffect.Error
            x: picture.x
            y: picture.y
            width: picture.width
            height: picture.height
            visible: rounding.drawn && flight.hero !== null
            fragmentShader: Qt.resolvedUrl("shaders/rounded_clip.frag.qsb")
            readonly property var source: picture
            readonly property real pictureX: picture.x
            readonly property real pictureY: picture.y
            readonly property real pictureWidth: picture.width
            readonly property real pictureHeight: picture.height
            readonly property real boxWidth: proxy.width
            readonly property real boxHeight: proxy.height
            readonly property real radius: proxy.radius
        }
    }
}
