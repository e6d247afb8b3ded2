import QtQuick
import Parvolan.Kit

// Put inside a screen that wants a clean view: floating overlays hide while its `route` is on
// top (VelkBottomChrome).
Item {
    id: marker

    property QtObject route: null
    property QtObject marked: null

    onRouteChanged: {
        if (marker.marked)
            VelkBottomChrome.hide(marker.marked, false)
        marker.marked = marker.route
        if (marker.route)
            VelkBottomChrome.hide(marker.route, true)
    }
    Component.onDestruction: if (marker.marked) VelkBottomChrome.hide(marker.marked, false)
}
