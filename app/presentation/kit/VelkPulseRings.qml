import QtQuick
import Parvolan.Theme

// Rings that grow out of the content and fade, `count` of them evenly spaced over `period`,
// behind a live indicator. They run only while `active`, visible in a shown window and motion is
// allowed.
Item {
    id: rings

    default property alias content: holder.data
    property bool active: true
    property color tint: VelkTheme.colors.accent
    property int count: 2
    property int period: 2400
    property real spread: 0.6
    property real phase
    readonly property bool running: rings.active && rings.VelkOnScreen.moving

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        objectName: "ringLayer"
        anchors.fill: parent
        visible: rings.active
        Repeater {
            model: rings.count
            // qmllint disable unqualified
            delegate: Rectangle {
                id: ring
                required property int index
                readonly property real p: (rings.phase + ring.index / rings.count) % 1
                anchors.centerIn: parent
                width: 2 * Math.min(rings.width, rings.height) / 2 * (1 + rings.spread * ring.p)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: 1.4
                border.color: Qt.alpha(rings.tint, 0.55 * (1 - ring.p))
            }
        }
    }
    Item { id: holder; anchors.fill: parent }
    NumberAnimation on phase {
        objectName: "loop"
        from: 0
        to: 1
        duration: rings.period
        loops: Animation.Infinite
        running: rings.running
    }
}
