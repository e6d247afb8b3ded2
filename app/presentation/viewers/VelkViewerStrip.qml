import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// The viewer's bottom bar with more than one file: the counter and, once the viewer has
// settled, a strip of thumbnails with the current one larger and outlined. Only the thumbnails
// on screen are built; the current one is kept centred.
Rectangle {
    id: strip

    property VelkViewerFrame frame: null
    signal picked(int index)

    objectName: "viewerStrip"
    height: 100
    color: VelkTheme.colors.background

    function reveal(animate) {
        if (!strip.frame || list.width <= 0)
            return
        const target = VelkViewerFrame.stripTarget(list.width, strip.frame.current, strip.frame.count,
                                                   list.contentWidth + 2 * padding)
        scroller.stop()
        if (!animate || VelkTheme.motion.animationsDisabled) {
            list.contentX = target - strip.padding
            return
        }
        scroller.to = target - strip.padding
        scroller.start()
    }
    readonly property real padding: strip.frame ? VelkViewerFrame.stripPadding(list.width, strip.frame.count) : 16

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 10
        width: parent.width
        spacing: 11
        VelkText {
            objectName: "viewerCounter"
            anchors.horizontalCenter: parent.horizontalCenter
            role: "meta"
            size: 11.5
            color: VelkTheme.colors.textSecondary
            text: strip.frame ? (strip.frame.current + 1) + " / " + strip.frame.count : ""
        }
        ListView {
            id: list
            width: parent.width
            height: 48
            orientation: ListView.Horizontal
            spacing: 9
            leftMargin: strip.padding
            rightMargin: strip.padding
            opacity: strip.frame && strip.frame.settled ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
            }
            model: strip.frame && strip.frame.settled ? strip.frame.files : []
            boundsBehavior: Flickable.StopAtBounds
            NumberAnimation {
                id: scroller
                target: list
                property: "contentX"
                duration: VelkTheme.motion.scaled(420)
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
            }
            delegate: Item {
                id: cell
                required property int index
                required property string modelData
                readonly property bool selected: strip.frame && cell.index === strip.frame.current
                readonly property string thumbKind: VelkThumbs.thumbKind(cell.modelData)
                width: cell.selected ? 68 : 48
                height: 48
                Behavior on width {
                    NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
                }
                Accessible.role: Accessible.Button
                Accessible.name: "File " + (cell.index + 1) + " of " + (strip.frame ? strip.frame.count : 0)
                Accessible.selected: cell.selected
                Accessible.onPressAction: strip.picked(cell.index)
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    border.width: 1.5
                    border.color: cell.selected ? VelkTheme.colors.accent : "transparent"
                }
                Item {
                    anchors.fill: parent
                    anchors.margins: 3
                    clip: true
                    VelkKindTile {
                        anchors.centerIn: parent
                        visible: cell.thumbKind === "" || !thumb.showsImage
                        size: Math.min(parent.width, parent.height)
                        cornerRadius: 8
                        kind: VelkRules.kindOf(cell.modelData).name
                    }
                    VelkThumb {
                        id: thumb
                        anchors.fill: parent
                        visible: cell.thumbKind !== ""
                        path: cell.thumbKind !== "" ? cell.modelData : ""
                        kind: cell.thumbKind !== "" ? cell.thumbKind : "image"
                        px: VelkThumbs.thumbPx(68, Screen.devicePixelRatio)
                        fit: cell.thumbKind === "apk" ? Image.PreserveAspectFit : Image.PreserveAspectCrop
                    }
                }
                TapHandler { onTapped: strip.picked(cell.index) }
            }
        }
    }
}
