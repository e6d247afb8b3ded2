import QtQuick
import Parvolan.Theme

// A computer drawn as a laptop: the lid around a 16:10 screen over a thin base. Fills its
// parent and centres the laptop in it.
Item {
    id: laptop

    property color glow: "transparent"
    default property alias screen: holder.data

    // The drawn laptop is 1.617 times as wide as it is high, lid and base together.
    readonly property real drawnWidth: Math.min(laptop.width, laptop.height * 1.6170212765957444)
    readonly property real drawnHeight: laptop.drawnWidth / 1.6170212765957444

    Item {
        anchors.centerIn: parent
        width: laptop.drawnWidth
        height: laptop.drawnHeight
        Rectangle {
            id: lid
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width * 0.86
            height: parent.height * 0.92
            radius: width * 0.03
            color: "#0B0C10"
            border.width: Math.max(1, width * 0.006)
            border.color: laptop.glow.a > 0 ? laptop.glow : "#9A9CA3"
            Item {
                id: holder
                anchors.fill: parent
                anchors.margins: lid.width * 0.035
                clip: true
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.height * 0.06
            radius: height / 2
            color: "#B7B9C0"
        }
    }
}
