import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// What flies when a folder opens from its tile or row: the folder's art into the heading of its
// page, and each face of its peek onto the tile of its file there, turning upright, losing its
// frame and taking on the tile's corners. Put one over a tab's pages (it fills its parent).
// `depart` runs before the folder's page is pushed, while the tile is still on show (a page
// pushed over another hides it); `arrive` runs when the page is made, with the opening tags the
// workspace kept for it. The page fills itself a moment later: each end is looked for until
// `waitLimit` has passed, and a face whose file has no tile by then (it scrolled past the
// first screen, or is gone) does not fly. `leave` is the way back: run before the folder's page
// goes, it flies each file's tile back onto its face of the folder's peek on the page beneath.
Item {
    id: arrival

    property int waitLimit: 200
    property int duration: 300
    // The faces and art that were on show when the folder was asked for, by hero tag.
    property var departed: ({})
    property string departedFolder: ""
    // (from, destination tag, what the flight draws) still looking for their destination.
    property var waiting: []
    property int flightsMade: 0

    anchors.fill: parent
    z: 800

    function artTag(folder) { return "pv-folder:" + folder }
    function faceTagsOf(folder) { return VelkHeroes.tagged("pv-peek:|" + folder + "|") }

    function depart(folder) {
        const found = {}
        for (const tag of arrival.faceTagsOf(folder))
            found[tag] = VelkHeroes.find(tag)
        const art = VelkHeroes.find(arrival.artTag(folder))
        if (art)
            found[arrival.artTag(folder)] = art
        arrival.departed = found
        arrival.departedFolder = folder
    }

    function arrive(folder, tags) {
        const left = arrival.departedFolder === folder ? arrival.departed : ({})
        arrival.departed = ({})
        arrival.departedFolder = ""
        waitTimer.stop()
        arrival.waiting = []
        if (VelkTheme.motion.animationsDisabled)
            return
        const art = left[arrival.artTag(folder)]
        const legs = art ? [{ from: art, to: "pv-heading:" + folder, face: null }] : []
        for (const file in tags) {
            const face = left[tags[file]]
            if (face)
                legs[legs.length] = { from: face, to: "pv:" + file, face: face }
        }
        if (legs.length === 0)
            return
        arrival.waiting = legs
        waitTimer.started = Date.now()
        arrival.launchFound()
        if (arrival.waiting.length > 0)
            waitTimer.start()
    }

    function leave(folder) {
        waitTimer.stop()
        arrival.waiting = []
        if (VelkTheme.motion.animationsDisabled)
            return
        // The page beneath shows its faces only once it fades in: they are looked for then, each
        // from the tile of its file, which stays while the folder's page fades out.
        const prefix = "pv-peek:|" + folder + "|"
        const legs = []
        for (const tag of Object.keys(VelkHeroes.items).filter(known => known.startsWith(prefix))) {
            const tile = VelkHeroes.find("pv:" + tag.substring(prefix.length))
            if (tile)
                legs.push({ from: tile, to: tag, back: true })
        }
        if (legs.length === 0)
            return
        arrival.waiting = legs
        waitTimer.started = Date.now()
        waitTimer.start()
    }

    // The tile's picture turns back to its face's tilt and takes on its frame and corners again.
    function launchBack(tile, face) {
        const flight = flightComponent.createObject(arrival, { objectName: "folderFlight" + arrival.flightsMade })
        arrival.flightsMade += 1
        const fromRadius = tile.radius !== undefined ? tile.radius : 0
        flight.fly(tile, face, fromRadius, face.cornerRadius, VelkTheme.motion.scaled(arrival.duration), returnShuttle,
                   { popping: true,
                     shuttleProperties: { entry: face.entry, picture: face.picture, endAngle: face.angle,
                                          startRadius: fromRadius } }).then(() => flight.destroy())
    }

    function launchFound() {
        const still = []
        for (const leg of arrival.waiting) {
            const to = VelkHeroes.find(leg.to)
            if (to && leg.back)
                arrival.launchBack(leg.from, to)
            else if (to)
                arrival.launch(leg, to)
            else
                still.push(leg)
        }
        arrival.waiting = still
    }

    function launch(leg, to) {
        const flight = flightComponent.createObject(arrival, { objectName: "folderFlight" + arrival.flightsMade })
        arrival.flightsMade += 1
        const toRadius = to.radius !== undefined ? to.radius : 0
        const landed = () => flight.destroy()
        if (leg.face) {
            // The face is drawn on the way; the tile it lands on shows again once it is there.
            flight.fly(leg.from, to, leg.face.cornerRadius, toRadius, VelkTheme.motion.scaled(arrival.duration), faceShuttle,
                       { shuttleProperties: { entry: leg.face.entry, picture: leg.face.picture,
                                              startAngle: leg.face.angle, endRadius: toRadius } }).then(landed)
        } else {
            flight.fly(leg.from, to, 0, 0, VelkTheme.motion.scaled(arrival.duration), null, {}).then(landed)
        }
    }

    Timer {
        id: waitTimer
        property real started: 0
        interval: 16
        repeat: true
        onTriggered: {
            arrival.launchFound()
            if (arrival.waiting.length === 0 || Date.now() - waitTimer.started >= arrival.waitLimit) {
                arrival.waiting = []
                waitTimer.stop()
            }
        }
    }

    Component {
        id: flightComponent
        VelkHeroFlight {}
    }
    Component {
        id: faceShuttle
        VelkPeekFace {
            id: shuttle
            objectName: "flyingFace"
            property real t: 0
            property real startAngle: 0
            property real endRadius: 13
            angle: shuttle.startAngle * (1 - shuttle.t)
            padding: 2.5 * (1 - shuttle.t)
            cornerRadius: 11 + (shuttle.endRadius - 11) * shuttle.t
            frameOpacity: 1 - shuttle.t
        }
    }
    Component {
        id: returnShuttle
        VelkPeekFace {
            id: back
            objectName: "returningFace"
            property real t: 0
            property real endAngle: 0
            property real startRadius: 13
            angle: back.endAngle * back.t
            padding: 2.5 * back.t
            cornerRadius: back.startRadius + (11 - back.startRadius) * back.t
            frameOpacity: back.t
        }
    }
}
