import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// A page of a text file's first lines, in the mono face for source files; the fallback shows
// while there is no text (loading, empty, binary or unreadable). The page is drawn once per file
// into a picture off the interface thread and kept in the engine's image cache, so a grid that
// scrolls shows one image per tile instead of laying out lines of text. A page whose text was
// just read fades in; text already at hand shows at once, though its picture is drawn anew.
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
    // The page was asked for and is being drawn: when it comes it fades in if its text is new.
    property bool drawing: false

    // Whether any part of the thumb lies inside its window now. A list builds its rows ahead of
    // the scroll, so most pages arrive while their tile is still outside; such a page shows at
    // once, as its fade would have ended unseen, and a fast scroll does not bring in a band of
    // tiles each drawn twice, half faded.
    function inWindow() {
        const window = thumb.Window.window
        if (!window || !thumb.visible)
            return false
        const at = thumb.mapToItem(null, 0, 0)
        return at.x < window.width && at.y < window.height && at.x + thumb.width > 0 && at.y + thumb.height > 0
    }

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
    // The page: the picture holds the lines down to just below the last one, and plain shapes in
    // the paper's colour carry on below it to the bottom corners. They start a corner radius and a
    // pixel higher, under the picture's plain rows, so no seam shows.
    Item {
        id: page
        anchors.fill: parent
        opacity: thumb.reveal
        visible: paper.status === Image.Ready && opacity > 0

        // A grid draws the pictures of all its tiles in one batch only while no blended shape
        // lies under any of them: one that does ends the batch at every tile. So the rest is an
        // opaque square body, which the renderer draws before and apart from everything blended,
        // and the rounded bottom corners are a band of their own below the picture.
        Item {
            id: rest
            objectName: "paperRest"
            y: Math.max(0, paper.height - 1 - thumb.radius)
            width: page.width
            height: page.height - y
            visible: paper.height < page.height

            Rectangle {
                objectName: "paperCorners"
                visible: thumb.radius > 0
                y: rest.height - height
                width: rest.width
                height: 2 * thumb.radius
                radius: thumb.radius
                color: VelkTheme.colors.surface
            }
            Rectangle {
                objectName: "paperBody"
                width: rest.width
                height: Math.max(0, rest.height - thumb.radius)
                antialiasing: false
                color: VelkTheme.colors.surface
            }
        }
        Image {
            id: paper
            objectName: "paper"
            width: page.width
            // The picture is as wide as the page and cut below the lines: it keeps the page's scale.
            height: paper.implicitHeight > 0 && paper.sourceSize.height > 0
                    ? Math.min(page.height, paper.implicitHeight * page.height / paper.sourceSize.height) : page.height
            sourceSize.width: Math.ceil(page.width * Screen.devicePixelRatio)
            sourceSize.height: Math.ceil(page.height * Screen.devicePixelRatio)
            source: thumb.showsText && page.width > 0 && page.height > 0
                    ? VelkThumbs.paperUrl(thumb.path, thumb.modified, thumb.bytes, thumb.radius, VelkTheme.colors.surface,
                                          VelkTheme.colors.text, page.width, page.height)
                    : ""
            visible: paper.status === Image.Ready
            onStatusChanged: {
                if (paper.status === Image.Loading) {
                    // The fallback stands in until the new page is drawn.
                    fade.stop()
                    thumb.reveal = 0
                    thumb.drawing = true
                } else if (paper.status === Image.Ready) {
                    if (thumb.drawing && snippet.fresh && VelkTheme.motion.scaled(220) > 0 && thumb.inWindow()) {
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
    }
    // A source file's language on a small plate in the paper's corner: the lines alone do not
    // say which language they are. Small papers carry none, where it would hide the lines.
    Item {
        id: badge
        objectName: "codeBadge"
        readonly property real side: VelkThumbs.codeBadgeSize(Math.min(thumb.width, thumb.height))
        readonly property string icon: badge.side > 0 ? VelkThumbs.codeIcon(thumb.path, !VelkTheme.colors.isDark) : ""
        visible: badge.icon !== "" && page.visible
        opacity: thumb.reveal
        width: badge.side
        height: badge.side
        x: thumb.width - badge.width - 0.3 * badge.side
        y: thumb.height - badge.height - 0.3 * badge.side
        VelkSoftShadow {
            anchors.fill: parent
            radius: 0.3 * badge.side
            color: Qt.rgba(0, 0, 0, VelkTheme.colors.isDark ? 0.45 : 0.14)
            blur: 0.45 * badge.side
            offsetY: 0.1 * badge.side
        }
        Rectangle {
            anchors.fill: parent
            radius: 0.3 * badge.side
            color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : "white"
            border.width: 0.6
            border.color: VelkTheme.colors.hairline
            Image {
                anchors.centerIn: parent
                width: 0.66 * badge.side
                height: width
                sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
                sourceSize.height: Math.ceil(height * Screen.devicePixelRatio)
                fillMode: Image.PreserveAspectFit
                source: badge.icon
                Accessible.ignored: true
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
