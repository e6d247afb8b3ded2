import QtQuick
import Parvolan.Kit

// A skip button's face: the rewind or fast-forward symbol over "10".
Column {
    id: face
    property int direction: 1
    spacing: -2
    CinemaGlyphs {
        anchors.horizontalCenter: parent.horizontalCenter
        kind: face.direction < 0 ? "back" : "forward"
        size: 20
    }
    VelkText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "10"
        role: "meta"
        color: "white"
    }
}
