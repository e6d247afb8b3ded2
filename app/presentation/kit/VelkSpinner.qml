import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A turning arc, `size` square, in the accent (or `color`).
Item {
    id: spinner

    property real size: 24
    property real stroke: 2.4
    property color color: VelkTheme.colors.accentText
    property bool running: true

    implicitWidth: spinner.size
    implicitHeight: spinner.size
    Accessible.role: Accessible.Indicator
    Accessible.name: qsTr("Loading")

    // The arc is a picture painted once per colour and size and shared by every spinner.
    Image {
        id: arc
        readonly property real side: Math.min(spinner.width, spinner.height)
        anchors.centerIn: parent
        width: arc.side
        height: arc.side
        sourceSize.width: Math.ceil(arc.side * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(arc.side * Screen.devicePixelRatio)
        // A spinner laid out to nothing yet shows no picture.
        source: arc.side > 2 * spinner.stroke
                ? VelkSpinnerArcs.source(spinner.color, arc.side, spinner.stroke) : ""
    }
    // It turns in steps, a few a second, as a desktop's own busy indicators do: each change draws
    // the whole window again, which on a computer without a graphics card is a core's work at
    // every frame of a smooth turn. The steps keep to the beat moving views share, so they come
    // in frames those draw anyway (there, where those move at every other beat, at every fourth).
    VelkBeatLoop {
        objectName: "loop"
        every: VelkTheme.motion.drawsOnInterfaceThread ? 4 : 3
        running: spinner.running && spinner.opacity > 0 && spinner.VelkOnScreen.shown
        onStepped: arc.rotation = (arc.rotation + 45) % 360
    }
}
