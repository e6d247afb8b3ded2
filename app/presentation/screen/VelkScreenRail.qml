import QtQuick

// A side rail of a screen page: its groups stand centred in it and, where the page is too low for
// them, scroll between 12 pixel margins at its top and foot so that none is cut off.
Flickable {
    id: rail

    // The rail's groups, as one item (a column); it is centred across the rail.
    default property alias content: holder.data

    // The group's own height, not the holder's children's extent: that moves as they are centred.
    readonly property real groupsHeight: holder.children.length > 0 ? holder.children[0].height : 0

    // Not clipped: the rail is as high as the page, so what scrolls past its ends is past the
    // page's too, and the buttons' tooltips and the pills' shadows reach over the picture beside it.
    contentWidth: width
    contentHeight: Math.max(height, groupsHeight + 24)
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds

    Item {
        id: holder
        width: rail.width
        height: rail.contentHeight
    }
}
