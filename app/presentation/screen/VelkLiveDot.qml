import QtQuick
import Parvolan.Theme

// The dot that tells a picture is live: in its colour with a soft glow of the same colour while
// on, faint and without a glow while not; the change fades over `duration`.
Item {
    id: dot

    property bool on: false
    property color onColor: "#4CAF50"
    property color offColor: Qt.rgba(1, 1, 1, 0.3)
    property real size: 8
    property int duration: 260

    implicitWidth: dot.size
    implicitHeight: dot.size

    // The glow: rings of the dot's colour, fainter as they widen.
    component Ring: Rectangle {
        id: ring
        property real base: 8
        property real grow: 1
        property real strength: 0
        property bool lit: false
        property int fade: 260
        anchors.centerIn: parent
        width: ring.base * ring.grow
        height: ring.width
        radius: ring.width / 2
        opacity: ring.lit ? ring.strength : 0
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(ring.fade) } }
    }
    Ring { base: dot.size; grow: 2.6; strength: 0.12; color: dot.onColor; lit: dot.on; fade: dot.duration }
    Ring { base: dot.size; grow: 1.9; strength: 0.2; color: dot.onColor; lit: dot.on; fade: dot.duration }
    Ring { base: dot.size; grow: 1.4; strength: 0.32; color: dot.onColor; lit: dot.on; fade: dot.duration }
    Rectangle {
        objectName: "liveDotCore"
        anchors.centerIn: parent
        width: dot.size
        height: dot.size
        radius: dot.size / 2
        color: dot.on ? dot.onColor : dot.offColor
        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(dot.duration) } }
    }
}
