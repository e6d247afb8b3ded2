import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// Above every page of the main window: the mini player while a track is loaded (hidden while a
// media viewer is open, while the full player is open, or when the bottom bar asks overlays to
// hide), the full player it opens, and the track information sheet.
Item {
    id: overlay

    readonly property var music: VelkMusic.player
    readonly property real bottomInset: frozenInset >= 0 ? frozenInset : VelkBottomChrome.inset
    // While the full player is open the mini player keeps its place.
    property real frozenInset: -1
    readonly property rect bar: VelkMusic.miniRect(Qt.size(overlay.width, overlay.height), overlay.bottomInset, 0)
    readonly property bool shown: !!overlay.music && overlay.music.hasTrack && !overlay.music.expanded
                                  && (overlay.music.viewers === 0 || artFlight.flying) && !VelkBottomChrome.hidden
    property real presence: 0

    objectName: "musicOverlay"
    onBarChanged: if (overlay.music) overlay.music.miniRect = overlay.bar
    onShownChanged: {
        presenceAnimation.stop()
        presenceAnimation.to = overlay.shown ? 1 : 0
        presenceAnimation.duration = VelkTheme.motion.animationsDisabled ? 0 : overlay.shown ? 320 : 220
        presenceAnimation.start()
    }
    NumberAnimation { id: presenceAnimation; target: overlay; property: "presence"; easing.type: Easing.OutCubic }
    Component.onCompleted: overlay.presence = overlay.shown ? 1 : 0

    // The host's type is a plain item to the linter; its sheet function is reached by name.
    function openOn(host, content, options) { return host.openSheet(content, options) }

    function expand() {
        if (!overlay.music || !overlay.music.hasTrack || overlay.music.expanded)
            return
        overlay.frozenInset = VelkBottomChrome.inset
        overlay.music.expanded = true
    }

    VelkMiniPlayer {
        id: mini
        visible: overlay.presence > 0
        music: overlay.music
        x: overlay.bar.x
        y: overlay.bar.y + (1 - overlay.presence) * (overlay.height - overlay.bar.y + 24)
        width: overlay.bar.width
        height: overlay.bar.height
        opacity: overlay.presence
        enabled: overlay.shown
        artHidden: artFlight.flying
        onExpand: overlay.expand()
        onVisibleChanged: if (!visible) { mini.sink = 0; mini.slide = 0; mini.closing = false }
    }

    // A viewer closing on the playing song hands its album art over: the art flies from there
    // into the mini player (which shows, the viewer notwithstanding, while it does), rounding its
    // corners from the viewer's 24 to the bar's 12; the bar's own art waits until it has landed.
    VelkHeroFlight { id: artFlight; objectName: "artFlight" }
    Item { id: artStart; objectName: "artStart" }
    Item { id: artLanding; objectName: "artLanding" }
    Component {
        id: artShuttle
        VelkMusicArt {
            id: flyingArt
            objectName: "flyingArt"
            property real t: 0
            radius: 24 + (12 - 24) * flyingArt.t
        }
    }
    function flyArt(from) {
        const path = overlay.music ? overlay.music.currentPath : ""
        if (path === "" || VelkTheme.motion.animationsDisabled) {
            VelkMusic.clearFlight()
            return
        }
        const corner = overlay.mapFromItem(null, from.x, from.y)
        artStart.x = corner.x
        artStart.y = corner.y
        artStart.width = from.width
        artStart.height = from.height
        // Where the bar's art is once the bar has come in: the bar may still be on its way.
        artLanding.x = overlay.bar.x + mini.artRect.x
        artLanding.y = overlay.bar.y + mini.artRect.y
        artLanding.width = mini.artRect.width
        artLanding.height = mini.artRect.height
        artFlight.fly(artStart, artLanding, 24, 12, VelkTheme.motion.scaled(420), artShuttle,
                      { shuttleProperties: { path: path } }).then(() => VelkMusic.clearFlight())
    }
    Connections {
        target: VelkMusic
        function onArtFlightAsked(from) { overlay.flyArt(from) }
    }

    Loader {
        anchors.fill: parent
        active: !!overlay.music && overlay.music.expanded
        sourceComponent: VelkPlayerPage {
            music: overlay.music
            from: overlay.bar
            onClosed: {
                overlay.music.expanded = false
                overlay.frozenInset = -1
            }
        }
    }

    Component {
        id: infoSheet
        VelkTrackInfoSheet {}
    }
    Connections {
        target: VelkMusic
        function onInfoRequested(path) {
            if (VelkOverlays.host)
                overlay.openOn(VelkOverlays.host, infoSheet, { props: { path: path } })
        }
    }
}
