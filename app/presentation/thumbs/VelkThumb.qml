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
    // The shape of the picture shown (0 × 0 while it shows none). It is learnt once the picture
    // has decoded and kept while that same picture decodes again, as it does when its fill
    // changes: a page that picks the fill from this shape (a poster in its video's shape) would
    // otherwise take the shape away by using it, inside the very change that told it the shape.
    readonly property alias pictureSize: shape.size
    // How far the picture has faded in: 0 shows the placeholder alone, 1 the picture.
    property real reveal: 0

    clip: true

    QtObject {
        id: shape
        // The picture whose shape `size` is.
        property string source: ""
        property size size: Qt.size(0, 0)

        function learn() {
            shape.source = String(image.source)
            shape.size = Qt.size(image.implicitWidth, image.implicitHeight)
        }
        function forget() {
            if (shape.source === "")
                return
            shape.source = ""
            shape.size = Qt.size(0, 0)
        }
    }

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
        // Another picture, or none: the shape learnt is not its.
        onSourceChanged: if (String(image.source) !== shape.source) shape.forget()
        onStatusChanged: {
            if (image.status === Image.Error) {
                shape.forget()
                thumb.reveal = 0
                picture.failed()
            } else if (image.status === Image.Ready && picture.source !== "") {
                shape.learn()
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
