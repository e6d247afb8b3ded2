import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The page a file viewer shows for an audio file: while the file is the music player's current
// track, the player's body beside its art; else a preview with a button that plays it. The
// viewer answers `closeRequested` (Back, a tap outside the card, minimise) and `playRequested`
// (it starts the file with its list of audio files as the queue).
Item {
    id: trackPage

    property string path: ""
    readonly property var music: VelkMusic.player
    readonly property bool current: !!trackPage.music && trackPage.music.currentPath === trackPage.path
    readonly property var layout: VelkMusic.playerLayout(Qt.size(trackPage.width, trackPage.height), 0, 0, 1)
    readonly property rect surface: trackPage.layout.surface
    readonly property rect art: trackPage.layout.art

    signal closeRequested()
    signal playRequested()
    // Set once the art has been handed to the mini player, so it does not show twice.
    property bool artHidden: false
    // Where the album art shows, in window coordinates (empty while it shows none).
    function artInWindow() {
        if (!trackArt.visible)
            return Qt.rect(0, 0, 0, 0)
        const corner = trackArt.mapToItem(null, 0, 0)
        return Qt.rect(corner.x, corner.y, trackArt.width, trackArt.height)
    }

    objectName: "trackPage"

    TapHandler {
        onTapped: point => {
            const p = point.position
            const s = trackPage.surface
            if (p.x < s.x || p.x > s.x + s.width || p.y < s.y || p.y > s.y + s.height)
                trackPage.closeRequested()
        }
    }

    Rectangle {
        x: trackPage.surface.x; y: trackPage.surface.y
        width: trackPage.surface.width; height: trackPage.surface.height
        radius: trackPage.layout.wide ? 30 : 0
        color: VelkTheme.colors.surface
        border.width: trackPage.layout.wide ? 1 : 0
        border.color: VelkTheme.colors.hairline
        clip: true

        VelkMusicArt {
            id: trackArt
            objectName: "trackArt"
            visible: trackPage.art.width > 0
            opacity: trackPage.artHidden ? 0 : 1
            x: trackPage.art.x; y: trackPage.art.y; width: trackPage.art.width; height: trackPage.art.height
            radius: 24
            path: trackPage.path
        }

        Loader {
            x: trackPage.layout.wide ? trackPage.art.x + trackPage.art.width + 40 : 24
            width: trackPage.layout.wide ? parent.width - x - 48 : parent.width - 48
            y: trackPage.layout.wide ? trackPage.art.y : parent.height - 52 - trackPage.layout.controlsHeight
            sourceComponent: trackPage.current ? body : preview
        }
        VelkMusicButton {
            x: 14; y: 14
            visible: !trackPage.current
            size: 40; iconSize: 24
            label: "Back"
            iconText: VelkIcons.chevronLeft
            onClicked: trackPage.closeRequested()
        }
    }

    Component {
        id: body
        VelkPlayerBody {
            music: trackPage.music
            wide: trackPage.layout.wide
        }
    }
    Component {
        id: preview
        Column {
            spacing: 10
            VelkTrackFacts { id: facts; path: trackPage.path }
            VelkText {
                width: parent.width
                role: "title"
                text: facts.title
            }
            VelkText {
                width: parent.width
                role: "body"
                color: VelkTheme.colors.textSecondary
                text: facts.subtitle
            }
            VelkMusicButton {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 72; iconSize: 38; filled: true
                label: "Play " + trackPage.path.split("/").pop()
                shape: "play"
                onClicked: trackPage.playRequested()
            }
        }
    }
}
