import QtQuick
import Parvolan.Theme
import Parvolan.Thumbs

// A file's picture from the thumbnails service over its placeholder. The placeholder shows
// until the picture is decoded; a picture that arrived late fades in over it. When the page
// comes back into view the picture waits its turn, a few per frame, before decoding again.
Item {
    id: thumb

    property string path: ""
    // "image", "video", "audio", "pdf" or "apk".
    property string kind: "image"
    property var modified: undefined
    property int px: 64
    property Component placeholder: null
    property int fit: Image.PreserveAspectCrop
    readonly property bool showsImage: image.status === Image.Ready && picture.source !== ""
    // The shape of the picture shown (0 × 0 while it shows none).
    readonly property size pictureSize: thumb.showsImage ? Qt.size(image.implicitWidth, image.implicitHeight) : Qt.size(0, 0)
    // How far the picture has faded in: 0 shows the placeholder alone, 1 the picture.
    property real reveal: 0

    clip: true

    VelkThumbSource {
        id: picture
        hub: VelkThumbs
        path: thumb.path
        kind: thumb.kind
        modified: thumb.modified
        px: thumb.px
        shown: thumb.visible
    }

    Loader {
        objectName: "placeholder"
        anchors.fill: parent
        sourceComponent: thumb.placeholder
        opacity: 1 - thumb.reveal
        visible: opacity > 0
    }
    Image {
        id: image
        objectName: "picture"
        anchors.fill: parent
        source: picture.source
        fillMode: thumb.fit
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        smooth: true
        // The decode is already sized for the tile; the engine's cache would keep every size.
        cache: false
        opacity: thumb.reveal
        visible: opacity > 0
        onStatusChanged: {
            if (image.status === Image.Error) {
                thumb.reveal = 0
                picture.failed()
            } else if (image.status === Image.Ready && picture.source !== "") {
                if (picture.fresh && VelkTheme.motion.scaled(220) > 0) {
                    fade.restart()
                } else {
                    thumb.reveal = 1
                    picture.faded()
                }
            } else if (image.status === Image.Null) {
                fade.stop()
                thumb.reveal = 0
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
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        onFinished: picture.faded()
    }
}
