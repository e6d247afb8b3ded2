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
// Each takes the folder's place: the hero tags its pages give it (`placeHere` for this
// computer's folders; a device's page makes its own, so the same path on two devices never meets).
Item {
    id: arrival

    property int waitLimit: 200
    property int duration: 300
    // The faces and art that were on show when the folder was asked for, by hero tag.
    property var departed: ({})
    property string departedFolder: ""
    // The path of the folder whose faces departed, and how many: its page shows its tiles at
    // once, with no entrance of their own, as the faces fly onto them.
    property string departedPath: ""
    property int departedFaces: 0
    function facesComingTo(folder) { return arrival.departedPath === folder && arrival.departedFaces > 0 }
    // (from, destination tag, what the flight draws) still looking for their destination.
    property var waiting: []
    property int flightsMade: 0

    anchors.fill: parent
    z: 800

    // { key, scope (of its peeks' face tags), faces (prefix of the folder's peek's face tags),
    // art (the tile's art), heading (the art of the folder's page), tiles (prefix of its files'
    // tile tags, before the file's path) }
    function placeHere(folder) {
        return { key: "|" + folder, scope: "", faces: "pv-peek:|" + folder + "|", art: "pv-folder:" + folder,
                 heading: "pv-heading:" + folder, tiles: "pv:" }
    }
    // A face of a folder without files of its own shows a file of one of its subfolders: on the
    // folder's page that file has no tile, but the subfolder's tile shows it as a face of its
    // own peek. Its tag, or "" for a file of the folder itself.
    function innerFaceTag(place, folder, file) {
        const sub = file.substring(0, file.lastIndexOf("/"))
        const inside = folder.endsWith("/") ? folder : folder + "/"
        return sub !== folder && sub.startsWith(inside) ? "pv-peek:" + place.scope + "|" + sub + "|" + file : ""
    }

    function depart(folder, where) {
        const place = where || arrival.placeHere(folder)
        const found = {}
        let faces = 0
        for (const tag of VelkHeroes.tagged(place.faces)) {
            found[tag] = VelkHeroes.find(tag)
            ++faces
        }
        arrival.departedPath = folder
        arrival.departedFaces = faces
        const art = VelkHeroes.find(place.art)
        if (art)
            found[place.art] = art
        arrival.departed = found
        arrival.departedFolder = place.key
    }

    // `tags` maps each file to the tag of its face; without it, every face that departed flies.
    function arrive(folder, tags, where) {
        const place = where || arrival.placeHere(folder)
        const left = arrival.departedFolder === place.key ? arrival.departed : ({})
        arrival.departed = ({})
        arrival.departedFolder = ""
        arrival.departedPath = ""
        arrival.departedFaces = 0
        waitTimer.stop()
        arrival.waiting = []
        if (VelkTheme.motion.animationsDisabled)
            return
        const art = left[place.art]
        const legs = art ? [{ from: art, to: place.heading, face: null }] : []
        const faces = tags || arrival.facesIn(left, place)
        for (const file in faces) {
            const face = left[faces[file]]
            if (face)
                legs[legs.length] = { from: face, to: place.tiles + file, inner: arrival.innerFaceTag(place, folder, file), face: face }
        }
        if (legs.length === 0)
            return
        arrival.waiting = legs
        waitTimer.started = Date.now()
        arrival.launchFound()
        if (arrival.waiting.length > 0)
            waitTimer.start()
    }
    // File to face tag of the faces among `left`.
    function facesIn(left, place) {
        const faces = {}
        for (const tag in left)
            if (tag.startsWith(place.faces))
                faces[tag.substring(place.faces.length)] = tag
        return faces
    }

    function leave(folder, where) {
        const place = where || arrival.placeHere(folder)
        waitTimer.stop()
        arrival.waiting = []
        if (VelkTheme.motion.animationsDisabled)
            return
        // The page beneath shows its faces only once it fades in: they are looked for then, each
        // from the tile of its file, which stays while the folder's page fades out.
        const legs = []
        for (const tag of Object.keys(VelkHeroes.items).filter(known => known.startsWith(place.faces))) {
            const file = tag.substring(place.faces.length)
            const tile = VelkHeroes.find(place.tiles + file)
            const inner = tile ? null : VelkHeroes.find(arrival.innerFaceTag(place, folder, file))
            if (tile)
                legs.push({ from: tile, to: tag, back: true })
            else if (inner)
                legs.push({ from: inner, to: tag, back: true, faceToFace: true })
        }
        if (legs.length === 0)
            return
        arrival.waiting = legs
        waitTimer.started = Date.now()
        waitTimer.start()
    }

    // A face flies onto the face of the same file on another peek, keeping its frame and turning
    // from its own tilt to the other's. Going back it is drawn as the face it lands on: the page
    // it leaves goes during the flight, and what draws its pictures with it.
    function launchFaceToFace(from, to, popping) {
        const flight = flightComponent.createObject(arrival, { objectName: "folderFlight" + arrival.flightsMade })
        arrival.flightsMade += 1
        flight.fly(from, to, from.cornerRadius, to.cornerRadius, VelkTheme.motion.scaled(arrival.duration), faceToFaceShuttle,
                   { popping: popping,
                     shuttleProperties: { entry: from.entry, picture: popping ? to.picture : from.picture, startAngle: from.angle,
                                          endAngle: to.angle } }).then(() => flight.destroy())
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
            const inner = !to && leg.inner ? VelkHeroes.find(leg.inner) : null
            if (to && leg.faceToFace)
                arrival.launchFaceToFace(leg.from, to, true)
            else if (to && leg.back)
                arrival.launchBack(leg.from, to)
            else if (to)
                arrival.launch(leg, to)
            else if (inner)
                arrival.launchFaceToFace(leg.from, inner, false)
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
        id: faceToFaceShuttle
        VelkPeekFace {
            id: across
            objectName: "crossingFace"
            property real t: 0
            property real startAngle: 0
            property real endAngle: 0
            angle: across.startAngle + (across.endAngle - across.startAngle) * Math.max(0, Math.min(1, across.t))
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
