import QtQuick
import Parvolan.Kit

// A bar at the bottom of a screen: it reports its height (plus `offset`) against `route`, the
// screen it belongs to (found through VelkRouteScope unless given), so floating overlays keep
// clear of it (VelkBottomChrome). A hidden bar, such as one in a tab not shown, reports nothing.
Item {
    id: bar

    default property alias content: holder.data
    property QtObject route: bar.VelkRouteScope.screenRoute
    property QtObject reported: null
    property real offset: 0
    property bool reserve: true
    readonly property QtObject key: QtObject {}

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function publish() {
        // Moving to another screen withdraws the report made against the old one first.
        if (bar.reported && bar.reported !== bar.route)
            VelkBottomChrome.report(bar.reported, bar.key, -1)
        bar.reported = bar.route
        if (bar.route)
            VelkBottomChrome.report(bar.route, bar.key, bar.reserve && bar.visible ? bar.offset + bar.height : -1)
    }
    onHeightChanged: bar.publish()
    onOffsetChanged: bar.publish()
    onReserveChanged: bar.publish()
    onVisibleChanged: bar.publish()
    onRouteChanged: bar.publish()
    Component.onCompleted: bar.publish()
    Component.onDestruction: if (bar.reported) VelkBottomChrome.report(bar.reported, bar.key, -1)

    Item { id: holder; anchors.fill: parent }
}
