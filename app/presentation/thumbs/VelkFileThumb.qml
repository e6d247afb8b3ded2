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
    property real radius: 0
    // The kind's tile when set, its card otherwise.
    property bool tile: true
    readonly property string thumbKind: VelkThumbs.thumbKind(thumb.path)
    readonly property string fileName: thumb.path.substring(thumb.path.lastIndexOf("/") + 1)

    implicitWidth: thumb.size
    implicitHeight: thumb.size

    Component {
        id: kindPicture
        Item {
            VelkKindTile {
                visible: thumb.tile
                anchors.fill: parent
                size: thumb.size
                cornerRadius: thumb.radius
                kind: VelkRules.kindOf(thumb.fileName).name
            }
            VelkKindCard {
                visible: !thumb.tile
                anchors.fill: parent
                name: thumb.fileName
                radius: thumb.radius
            }
        }
    }

    Loader {
        id: content
        anchors.fill: parent
        // The rounded corners clip the picture as well as its placeholder; the software
        // renderer runs no shaders and shows square corners.
        layer.enabled: thumb.radius > 0 && content.sourceComponent !== kindPicture
                       && content.GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: VelkRoundedClip { radius: thumb.radius }
        sourceComponent: VelkThumbs.isText(thumb.path) ? textThumb : thumb.thumbKind !== "" ? pictureThumb : kindPicture
    }
    Component {
        id: textThumb
        VelkTextThumb {
            path: thumb.path
            modified: thumb.modified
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
