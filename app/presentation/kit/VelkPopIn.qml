import QtQuick
import Parvolan.Theme

// Pops its content in once: from `startScale` to full size with a spring, fading in quickly.
// With reduced motion the content is there from the first frame.
Item {
    id: pop

    default property alias content: holder.data
    property real startScale: 0.86
    // The point the content grows from.
    property int origin: Item.Center
    property int delay: 0
    property bool bouncy: false
    property real v: VelkTheme.motion.animationsDisabled ? 1 : 0

    Item {
        id: holder
        anchors.fill: parent
        transformOrigin: pop.origin
        scale: pop.startScale + (1 - pop.startScale) * pop.v
        opacity: Math.min(1, 2.2 * pop.v)
    }
    Timer {
        interval: Math.max(1, pop.delay)
        running: pop.v < 1
        onTriggered: pop.v = 1
    }
    Behavior on v {
        SpringAnimation { spring: pop.bouncy ? 5 : 4; damping: pop.bouncy ? 0.35 : 0.6; epsilon: 0.001 }
    }
}
