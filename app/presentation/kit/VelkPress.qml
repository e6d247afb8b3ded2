import QtQuick
import Parvolan.Theme

// Press feedback: the content shrinks to `pressedScale` while `pressed` (and `enabled`) and
// springs back on release, overshooting a little. With reduced motion it jumps.
Item {
    id: press

    default property alias content: holder.data
    property real pressedScale: 0.965
    property bool pressed: false

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        transformOrigin: Item.Center
        scale: press.pressed && press.enabled ? press.pressedScale : 1
        Behavior on scale {
            enabled: !VelkTheme.motion.animationsDisabled
            SpringAnimation {
                spring: 9
                damping: holder.scale < 1 ? 1.0 : 0.62
                epsilon: 0.002
            }
        }
    }
}
