import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music
import Parvolan.Cast

// The full player: grows out of the mini player into a card (wide windows) or the whole window,
// with the art, the titles, the timeline, the transport and the track's details. Minimising
// shrinks it back into the mini player; minimising while paused drops it and stops the music,
// unless the pause is a cast's, which hands the song back here when it ends.
Item {
    id: page

    required property var music
    // Where it grows from: the mini player's rectangle.
    property rect from: Qt.rect(0, 0, 0, 0)
    property real morph: 0
    readonly property var layout: VelkMusic.playerLayout(Qt.size(page.width, page.height), 0, 0, 1)
    readonly property rect surface: page.layout.surface
    readonly property rect art: page.layout.art
    readonly property bool wide: page.layout.wide

    signal closed()

    objectName: "playerPage"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Music player, " + (page.music ? page.music.title : "")

    // The running cast, to tell a song paused for it (it plays on here when the cast stops) from
    // one the listener paused.
    VelkCastControlsModel { id: cast }

    function minimize() {
        if (page.music && !page.music.playing && page.music.ready && !cast.holds(VelkMusic.castPlayer)) {
            page.music.closePlayer()
        }
        leave.start()
    }

    Component.onCompleted: grow.start()
    NumberAnimation { id: grow; target: page; property: "morph"; from: 0; to: 1; duration: VelkTheme.motion.animationsDisabled ? 0 : 540; easing.type: Easing.OutCubic }
    NumberAnimation {
        id: leave
        target: page; property: "morph"; to: 0; duration: VelkTheme.motion.animationsDisabled ? 0 : 480; easing.type: Easing.InOutCubic
        onFinished: page.closed()
    }
    Keys.onEscapePressed: page.minimize()
    focus: true

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.28 * page.morph
        MouseArea {
            anchors.fill: parent
            enabled: page.morph >= 0.5
            onClicked: mouse => {
                const s = page.surface
                if (mouse.x < s.x || mouse.x > s.x + s.width || mouse.y < s.y || mouse.y > s.y + s.height)
                    page.minimize()
            }
        }
    }

    Rectangle {
        id: card
        x: page.from.x + (page.surface.x - page.from.x) * page.morph
        y: page.from.y + (page.surface.y - page.from.y) * page.morph
        width: page.from.width + (page.surface.width - page.from.width) * page.morph
        height: page.from.height + (page.surface.height - page.from.height) * page.morph
        radius: page.wide ? 22 + 8 * page.morph : 22 * (1 - page.morph)
        color: VelkTheme.colors.surface
        border.width: page.wide ? 1 : 0
        border.color: VelkTheme.colors.hairline
        clip: true

        MouseArea { anchors.fill: parent; enabled: page.morph >= 0.5 } // taps inside stay inside

        Item {
            id: content
            width: page.surface.width
            height: page.surface.height
            opacity: Math.max(0, Math.min(1, (page.morph - 0.22) / 0.56))
            enabled: page.morph >= 0.5

            // The header: the product, then minimise and close.
            Row {
                x: 20; y: 16
                spacing: 10
                Rectangle {
                    width: 28; height: 28; radius: 10
                    color: Qt.alpha(VelkTheme.colors.accent, 0.2)
                    VelkIcon { anchors.centerIn: parent; glyph: VelkIcons.musicNote; size: 16; color: VelkTheme.colors.accentText }
                }
                VelkText { anchors.verticalCenter: parent.verticalCenter; role: "label"; text: "Parvolan" }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 14
                y: 10
                VelkMusicButton {
                    objectName: "castMusic"
                    size: 40; iconSize: 20; label: "Cast"; iconText: VelkIcons.cast
                    // Nothing to cast without a track.
                    onClicked: if (page.music && page.music.currentPath !== "")
                                   VelkCastSheets.open(page.music.currentPath, false, VelkMusic.castPlayer, "", page.music.title)
                }
                VelkMusicButton { objectName: "minimizePlayer"; size: 40; iconSize: 24; label: "Minimize player"; iconText: VelkIcons.expandMore; onClicked: page.minimize() }
                VelkMusicButton {
                    objectName: "closePlayer"
                    size: 40; iconSize: 20; label: "Close player"; iconText: VelkIcons.close
                    onClicked: { page.music.closePlayer(); leave.start() }
                }
            }

            VelkMusicArt {
                visible: page.art.width > 0
                x: page.art.x; y: page.art.y; width: page.art.width; height: page.art.height
                radius: 24
                path: page.music ? page.music.currentPath : ""
            }

            VelkPlayerBody {
                x: page.wide ? page.art.x + page.art.width + 40 : 24
                width: page.wide ? content.width - x - 48 : content.width - 48
                y: page.wide ? page.art.y : content.height - 52 - page.layout.controlsHeight
                music: page.music
                wide: page.wide
            }
        }
    }
}
