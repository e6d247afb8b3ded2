pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// An avatar: the picture when one came and draws, else the name's letter ("#" for a number)
// on a tile; round, or a rounded square for an application's icon.
Item {
    id: face

    property string name: ""
    property string picture: ""
    property real size: 40
    property bool square: false

    width: face.size
    height: face.size

    Rectangle {
        anchors.fill: parent
        radius: face.square ? 0.24 * face.size : face.size / 2
        color: VelkTheme.colors.surfaceRaised
        border.width: 1
        border.color: VelkTheme.colors.hairline
        visible: picture.status !== Image.Ready
        VelkText {
            anchors.centerIn: parent
            role: "title"
            size: 0.4 * face.size
            textFormat: Text.PlainText
            text: PhoneLabels.letterOf(face.name)
        }
    }
    Image {
        id: picture
        anchors.fill: parent
        visible: status === Image.Ready
        source: face.picture
        sourceSize.width: face.size
        sourceSize.height: face.size
        fillMode: Image.PreserveAspectCrop
    }
}
