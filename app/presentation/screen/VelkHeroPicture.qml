import QtQuick
import Parvolan.Screen

// A watched device's live screen in its drawn picture elsewhere in the window: the newest
// frame, without smoothing (the picture is small there), covering the screen on black. It draws
// what the screen pages already watch and counts itself no viewer.
Rectangle {
    id: picture

    property int view: -1
    property real pictureWidth: 0
    property real pictureHeight: 0
    readonly property real cover: picture.pictureWidth > 0 && picture.pictureHeight > 0
                                  ? Math.max(picture.width / picture.pictureWidth, picture.height / picture.pictureHeight) : 0

    objectName: "heroPicture"
    color: "black"
    clip: true

    VelkScreenPicture {
        anchors.centerIn: parent
        width: picture.pictureWidth * picture.cover
        height: picture.pictureHeight * picture.cover
        view: picture.view
        smooth: false
    }
}
