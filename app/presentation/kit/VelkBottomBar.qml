import QtQuick
import Parvolan.Kit

// A bar at the bottom of a screen: it reports its height (plus `offset`) against `route`, the
// page or modal it belongs to, so floating overlays keep clear of it (VelkBottomChrome).
Item {
    id: bar

    default property alias content: holder.data
    property QtObject route: null
    property real offset: 0
    property bool reserve: true
    readonly property QtObject key: QtObject {}

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function publish() {
        if (bar.route)
            VelkBottomChrome.report(bar.route, bar.key, bar.reserve && bar.visible ? bar.offset + bar.height : -1)
    }
    onHeightChanged: bar.publish()
    onOffsetChanged: bar.publish()
    onReserveChanged: bar.publish()
    onVisibleChanged: bar.publish()
    onRouteChanged: bar.publish()
    Component.onCompleted: bar.publish()
    Component.onDestruction: if (bar.route) VelkBottomChrome.report(bar.route, bar.key, -1)

    Item { id: holder; anchors.fill: parent }
}
