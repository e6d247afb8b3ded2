import QtQuick
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Remote

// The picture a connected device makes of one of its files, with the file kind's tile until it
// came (or when the device has none), in a square rounded by 10.
Item {
    id: thumb

    property string fingerprint: ""
    property string path: ""
    property real bytes: 0
    property var modified: undefined
    property real size: 44

    implicitWidth: thumb.size
    implicitHeight: thumb.size

    VelkKindTile {
        visible: !picture.shows
        size: thumb.size
        cornerRadius: 10
        kind: VelkRemoteThumbUrl.kindOf(thumb.path)
    }
    Image {
        id: picture
        // A device with no picture of the file answers with none: ready, but empty.
        readonly property bool shows: status === Image.Ready && implicitWidth > 0
        anchors.fill: parent
        visible: picture.shows
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 2 * thumb.size
        sourceSize.height: 2 * thumb.size
        source: thumb.path === "" ? "" : VelkRemoteThumbUrl.of(thumb.fingerprint, thumb.path, thumb.bytes,
                                                               thumb.modified ? thumb.modified.getTime() : 0)
        // The software renderer runs no shaders and shows square corners.
        layer.enabled: picture.shows && picture.GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: VelkRoundedClip { radius: 10 }
    }
}
