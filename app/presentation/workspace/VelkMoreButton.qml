import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The options button at the end of an item: opens the item's menu anchored to the button. The
// item beneath never sees its presses, so pressing it neither selects nor drags the item.
VelkIconButton {
    id: more

    // The item's name, for the tooltip and for assistive tools.
    property string label: ""
    // The button's rectangle in the overlay host's coordinates, where the menu opens.
    signal menuAsked(rect anchor)

    objectName: "moreButton"
    iconText: VelkIcons.moreHoriz
    tooltip: qsTr("Options for %1").arg(more.label)
    size: 36
    iconSize: 22
    focusPolicy: Qt.NoFocus
    onClicked: {
        const host = VelkOverlays.host
        const origin = host ? more.mapToItem(host, 0, 0) : Qt.point(0, 0)
        more.menuAsked(Qt.rect(origin.x, origin.y, more.width, more.height))
    }
}
