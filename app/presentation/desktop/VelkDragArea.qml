import QtQuick
import Parvolan.Desktop

// An empty part of the window's top that moves the window when dragged and applies the
// desktop's title-bar double-click choice; the controls above it take their own clicks.
MouseArea {
    id: area

    property VelkWindowBridge bridge: null
    property point pressedAt
    property bool moving: false

    acceptedButtons: Qt.LeftButton
    onPressed: mouse => {
        area.pressedAt = Qt.point(mouse.x, mouse.y)
        area.moving = false
    }
    onPositionChanged: mouse => {
        if (area.moving || !area.bridge)
            return
        if (Math.abs(mouse.x - area.pressedAt.x) + Math.abs(mouse.y - area.pressedAt.y) > 3) {
            area.moving = true
            area.bridge.startDrag()
        }
    }
    onDoubleClicked: if (area.bridge) area.bridge.titleBarDoubleClick()
}
