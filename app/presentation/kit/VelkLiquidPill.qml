import QtQuick
import Parvolan.Theme

// The selection pill behind one of `count` equal slots. Its leading edge springs quickly to a
// new `index` and its trailing edge follows more slowly, so the pill stretches and settles.
Item {
    id: pill

    property int index: 0
    property int count: 1
    property real leftEdge: pill.index
    property real rightEdge: pill.index

    readonly property real slot: width / Math.max(1, pill.count)
    readonly property real span: (Math.max(pill.leftEdge, pill.rightEdge) + 1) * pill.slot - 2
                                 - (Math.min(pill.leftEdge, pill.rightEdge) * pill.slot + 2)
    readonly property real stretch: Math.max(0, Math.min(2, pill.span / Math.max(1, pill.slot - 4) - 1))

    onIndexChanged: {
        const forward = pill.index > Math.max(pill.leftEdge, pill.rightEdge)
        // The edge on the side of travel is the quick one.
        quickSide.target = forward ? "rightEdge" : "leftEdge"
        slowSide.target = forward ? "leftEdge" : "rightEdge"
        if (VelkTheme.motion.animationsDisabled) {
            pill.leftEdge = pill.index
            pill.rightEdge = pill.index
        }
    }
    Behavior on leftEdge {
        enabled: !VelkTheme.motion.animationsDisabled
        SpringAnimation { id: leftSpring; spring: quickSide.target === "leftEdge" ? 6 : 3.5; damping: quickSide.target === "leftEdge" ? 0.5 : 0.6; epsilon: 0.001 }
    }
    Behavior on rightEdge {
        enabled: !VelkTheme.motion.animationsDisabled
        SpringAnimation { id: rightSpring; spring: quickSide.target === "rightEdge" ? 6 : 3.5; damping: quickSide.target === "rightEdge" ? 0.5 : 0.6; epsilon: 0.001 }
    }
    QtObject { id: quickSide; property string target: "rightEdge" }
    QtObject { id: slowSide; property string target: "leftEdge" }

    Rectangle {
        objectName: "pillBody"
        x: Math.min(pill.leftEdge, pill.rightEdge) * pill.slot + 2
        width: pill.span
        y: 4 * pill.stretch + 2
        height: pill.height - 2 * y
        radius: height / 2
        color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.surfaceRaised
        Rectangle {
            width: 4.4; height: 4.4; radius: 2.2
            color: VelkTheme.colors.accent
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 5 - 2.2
        }
    }
}
