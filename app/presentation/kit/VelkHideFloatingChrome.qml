import QtQuick
import Parvolan.Kit

// Put inside a screen that wants a clean view: floating overlays hide while its `route` (the
// screen it sits in, found through VelkRouteScope unless given) is on top (VelkBottomChrome).
Item {
    id: marker

    property QtObject route: marker.VelkRouteScope.screenRoute
    property QtObject marked: null

    onRouteChanged: {
        if (marker.marked)
            VelkBottomChrome.hide(marker.marked, false)
        marker.marked = marker.route
        if (marker.route)
            VelkBottomChrome.hide(marker.route, true)
    }
    Component.onCompleted: marker.routeChanged()
    Component.onDestruction: if (marker.marked) VelkBottomChrome.hide(marker.marked, false)
}
