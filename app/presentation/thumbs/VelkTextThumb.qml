import QtQuick
import Parvolan.Theme
import Parvolan.Thumbs

// A page of a text file's first lines, in the mono face for source files; the fallback shows
// while there is no text (loading, empty, binary or unreadable). Text read late fades in.
Item {
    id: thumb

    property string path: ""
    property var modified: undefined
    property real radius: 0
    property Component fallback: null
    property real reveal: 0
    readonly property bool showsText: snippet.text !== ""
    readonly property var shownLines: thumb.showsText ? snippet.text.split("\n").slice(0, 9) : []

    VelkTextSnippet {
        id: snippet
        hub: VelkThumbs
        path: thumb.path
        modified: thumb.modified
        onTextChanged: {
            if (snippet.text === "") {
                fade.stop()
                thumb.reveal = 0
            } else if (snippet.fresh && VelkTheme.motion.scaled(220) > 0) {
                fade.restart()
            } else {
                thumb.reveal = 1
            }
        }
    }

    Loader {
        objectName: "fallback"
        anchors.fill: parent
        sourceComponent: thumb.fallback
        opacity: 1 - thumb.reveal
        visible: opacity > 0
    }
    Rectangle {
        id: paper
        objectName: "paper"
        anchors.fill: parent
        radius: thumb.radius
        color: VelkTheme.colors.surface
        opacity: thumb.reveal
        visible: thumb.showsText && opacity > 0
        clip: true
        // Drawn once into its own layer: scrolling a grid of papers repaints none of them.
        layer.enabled: thumb.showsText
        layer.smooth: true

        Column {
            id: lines
            x: 6
            y: 6
            // Set at twice the size and halved: font sizes are whole pixels, the paper's are not.
            readonly property real natural: 0.5
            readonly property real room: Math.min((paper.width - 12) / Math.max(1, lines.implicitWidth * lines.natural),
                                                  (paper.height - 12) / Math.max(1, lines.implicitHeight * lines.natural))
            transformOrigin: Item.TopLeft
            scale: lines.natural * Math.min(1, lines.room)
            // Nine lines made once and filled again for every file the tile shows: rows that
            // scroll back in with other files keep their text items instead of making new ones.
            Repeater {
                model: 9
                delegate: Text {
                    required property int index
                    visible: index < thumb.shownLines.length
                    text: visible ? thumb.shownLines[index] : ""
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: VelkTheme.colors.text
                    font.family: VelkThumbs.isCode(thumb.path) ? "Geist Mono" : VelkTheme.type.body(VelkTheme.colors.text).family
                    font.pixelSize: 15
                    lineHeight: 1.4
                }
            }
        }
    }
    NumberAnimation {
        id: fade
        target: thumb
        property: "reveal"
        from: 0
        to: 1
        duration: VelkTheme.motion.scaled(220)
        onFinished: snippet.faded()
    }
}
