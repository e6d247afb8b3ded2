import QtQuick
import Parvolan.Theme

// A phone drawn around its screen: a metal band, a black bezel and round screen corners, the
// sizes of the device's preset as fractions of the screen's short side. Fills its parent and
// centres the drawn device in it.
Item {
    id: frame

    // Width over height of the screen, and the preset's widths around it.
    property real aspect: 0.45
    property real radius: 0.09
    property real bezel: 0.026
    property real rim: 0.016
    property color glow: "transparent"
    default property alias screen: holder.data

    readonly property real edge: frame.bezel + frame.rim + 0.012
    // The largest screen whose drawn device fits.
    readonly property real screenHeight: {
        const k = 2 * frame.edge
        const a = frame.aspect
        if (frame.width <= 0 || frame.height <= 0 || a <= 0)
            return 0
        return a <= 1 ? Math.min(frame.height / (1 + k * a), frame.width / ((1 + k) * a))
                      : Math.min(frame.height / (1 + k), frame.width / (k + a))
    }
    readonly property real screenWidth: frame.aspect * frame.screenHeight
    readonly property real shortSide: Math.min(frame.screenWidth, frame.screenHeight)

    Rectangle {
        id: body
        readonly property real inset: frame.shortSide * (frame.bezel + frame.rim)
        anchors.centerIn: parent
        width: frame.screenWidth + 2 * body.inset
        height: frame.screenHeight + 2 * body.inset
        radius: frame.radius * frame.shortSide + 0.92 * body.inset
        color: "#0B0C10"
        border.width: Math.max(1, frame.shortSide * frame.rim)
        border.color: frame.glow.a > 0 ? frame.glow : "#9A9CA3"
        Item {
            id: holder
            anchors.centerIn: parent
            width: frame.screenWidth
            height: frame.screenHeight
            clip: true
        }
    }
}
