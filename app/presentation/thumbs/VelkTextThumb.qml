import QtQuick
import Parvolan.Theme
import Parvolan.Thumbs

// A page of a text file's first lines, in the mono face for source files; the fallback shows
// while there is no text (loading, empty, binary or unreadable). The page is drawn once per file
// into a picture off the interface thread and kept in the engine's image cache, so a grid that
// scrolls shows one image per tile instead of laying out lines of text. A page that arrived
// late fades in; one already at hand shows at once.
Item {
    id: thumb

    property string path: ""
    property var modified: undefined
    // The file's length, -1 when not known; with the modification time it names the page.
    property real bytes: -1
    property real radius: 0
    property Component fallback: null
    property real reveal: 0
    readonly property bool showsText: snippet.text !== ""
    // The page was asked for and is being drawn: when it comes it fades in.
    property bool drawing: false

    VelkTextSnippet {
        id: snippet
        hub: VelkThumbs
        path: thumb.path
        modified: thumb.modified
        bytes: thumb.bytes
    }

    Loader {
        objectName: "fallback"
        anchors.fill: parent
        sourceComponent: thumb.fallback
        opacity: 1 - thumb.reveal
        visible: opacity > 0
    }
    Image {
        id: paper
        objectName: "paper"
        anchors.fill: parent
        sourceSize.width: Math.ceil(paper.width * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(paper.height * Screen.devicePixelRatio)
        source: thumb.showsText && paper.width > 0 && paper.height > 0
                ? VelkThumbs.paperUrl(thumb.path, thumb.modified, thumb.bytes, thumb.radius, VelkTheme.colors.surface,
                                      VelkTheme.colors.text, paper.width, paper.height)
                : ""
        opacity: thumb.reveal
        visible: paper.status === Image.Ready && opacity > 0
        onStatusChanged: {
            if (paper.status === Image.Loading) {
                // The fallback stands in until the new page is drawn.
                fade.stop()
                thumb.reveal = 0
                thumb.drawing = true
            } else if (paper.status === Image.Ready) {
                if (thumb.drawing && VelkTheme.motion.scaled(220) > 0) {
                    fade.restart()
                } else {
                    fade.stop()
                    thumb.reveal = 1
                    snippet.faded()
                }
                thumb.drawing = false
            } else {
                fade.stop()
                thumb.reveal = 0
                thumb.drawing = false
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
