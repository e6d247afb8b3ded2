import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music
import Parvolan.Thumbs

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The album art of a track, or the audio placeholder: a diagonal wash of the audio colour
// with a music note.
Item {
    id: art

    property string path: ""
    property real radius: 12

    VelkThumb {
        id: thumb
        anchors.fill: parent
        path: art.path
        kind: "audio"
        px: Math.max(48, Math.round(Math.max(art.width, art.height)))
        placeholder: placeholderComponent
        visible: art.path !== ""
    }
    Component {
        id: placeholderComponent
        Rectangle {
            radius: art.radius
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: VelkTheme.colors.accent2 }
                GradientStop { position: 1; color: Qt.tint(VelkTheme.colors.accent2, Qt.alpha(VelkTheme.colors.accent, 0.35)) }
            }
            VelkIcon {
                anchors.centerIn: parent
                glyph: VelkIcons.musicNote
                size: Math.max(12, parent.width * 0.42)
                color: Qt.rgba(0.05, 0.05, 0.05, 0.72)
            }
        }
    }
}
