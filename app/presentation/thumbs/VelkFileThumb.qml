import QtQuick
import Parvolan.Kit
import Parvolan.Thumbs

// The picture of a local file, chosen by its kind: a page of text for text files, the
// thumbnail for pictures, videos, PDFs, audio and packages, else the kind's tile (`tile`) or
// card, which is also the placeholder and the fallback.
Item {
    id: thumb

    property string path: ""
    // The logical edge of the tile.
    property real size: 64
    property var modified: undefined
    // The file's length, -1 when not known: a text file's page is drawn anew when it changes.
    property real bytes: -1
    property real radius: 0
    // The kind's tile when set, its card otherwise.
    property bool tile: true
    readonly property string thumbKind: VelkThumbs.thumbKind(thumb.path)
    readonly property string fileName: thumb.path.substring(thumb.path.lastIndexOf("/") + 1)

    // The shape of the file's picture when one shows (0 × 0 for a kind's card or a page of text):
    // a viewer opened from here lays it out whole from the start.
    readonly property size pictureSize: content.item instanceof VelkThumb ? (content.item as VelkThumb).pictureSize : Qt.size(0, 0)

    implicitWidth: thumb.size
    implicitHeight: thumb.size

    // Only the fallback in use is made: a grid makes many of these as it scrolls.
    readonly property Component kindPicture: thumb.tile ? kindTile : kindCard
    Component {
        id: kindTile
        VelkKindTile {
            size: thumb.size
            cornerRadius: thumb.radius
            kind: VelkRules.kindOf(thumb.fileName).name
        }
    }
    Component {
        id: kindCard
        VelkKindCard {
            name: thumb.fileName
            radius: thumb.radius
        }
    }

    Loader {
        id: content
        anchors.fill: parent
        // The rounded corners clip the picture as well as its placeholder; the software
        // renderer runs no shaders and shows square corners. The kind's card and the page of
        // text round their own corners and need no layer of their own.
        layer.enabled: thumb.radius > 0 && content.sourceComponent === pictureThumb
                       && content.GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: VelkRoundedClip { radius: thumb.radius }
        sourceComponent: VelkThumbs.isText(thumb.path) ? textThumb : thumb.thumbKind !== "" ? pictureThumb : kindPicture
    }
    Component {
        id: textThumb
        VelkTextThumb {
            path: thumb.path
            modified: thumb.modified
            bytes: thumb.bytes
            radius: thumb.radius
            fallback: kindPicture
        }
    }
    Component {
        id: pictureThumb
        VelkThumb {
            path: thumb.path
            kind: thumb.thumbKind
            modified: thumb.modified
            px: VelkThumbs.thumbPx(thumb.size, Screen.devicePixelRatio)
            fit: thumb.thumbKind === "apk" ? Image.PreserveAspectFit : Image.PreserveAspectCrop
            placeholder: kindPicture
        }
    }
}
