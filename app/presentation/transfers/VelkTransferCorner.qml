import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Transfers

// The floating card of running transfer jobs above every page: a pill with a progress ring,
// the speed and the time left; a tap opens the details with a bar and a Stop button per job.
// The pill can be dragged to any corner of the window, which is remembered. With no jobs it
// shows nothing and takes no input.
Item {
    id: corner

    property VelkTransferCornerModel model: VelkTransferCornerModel {}
    readonly property real cardWidth: card.width
    readonly property real cardHeight: card.height
    readonly property real freeWidth: Math.max(area.width - card.width, 1)
    readonly property real freeHeight: Math.max(area.height - card.height, 1)

    anchors.fill: parent

    // A press anywhere outside the open details closes them; the press still reaches what is below.
    MouseArea {
        anchors.fill: parent
        enabled: corner.model.open
        visible: enabled
        onPressed: mouse => {
            corner.model.close()
            mouse.accepted = false
        }
    }

    Item {
        id: area
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.topMargin: 64
        anchors.rightMargin: 20
        anchors.bottomMargin: 92

        Rectangle {
            id: card
            objectName: "transferCorner"
            readonly property bool moving: corner.model.anyMoving
            visible: corner.model.hasJobs || opacity > 0
            opacity: corner.model.hasJobs ? 1 : 0
            scale: corner.model.hasJobs ? 1 : 0.92
            Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(corner.model.hasJobs ? 260 : 180) } }
            Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(260) } }

            x: (corner.model.place.x + 1) / 2 * corner.freeWidth
            y: (corner.model.place.y + 1) / 2 * corner.freeHeight
            Behavior on x {
                enabled: !corner.model.dragging
                NumberAnimation {
                    duration: VelkTheme.motion.scaled(420)
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
            }
            Behavior on y {
                enabled: !corner.model.dragging
                NumberAnimation {
                    duration: VelkTheme.motion.scaled(420)
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
            }

            width: corner.model.open ? details.width : pill.width
            height: corner.model.open ? details.height : pill.height
            radius: corner.model.open ? 22 : 26
            color: Qt.alpha(VelkTheme.colors.surfaceRaised, 0.94)
            border.width: 1
            border.color: card.moving ? Qt.alpha(VelkTheme.colors.accent, 0.35) : VelkTheme.colors.hairline
            clip: true

            VelkTransferPill {
                id: pill
                visible: !corner.model.open && corner.model.hasJobs
                summary: corner.model.pill
                maxWidth: Math.min(280, area.width)
                onTapped: corner.model.toggle()
                onMoved: (dx, dy) => corner.model.move(dx, dy, corner.freeWidth, corner.freeHeight)
                onDropped: (vx, vy) => corner.model.drop(vx, vy, corner.freeWidth, corner.freeHeight)
            }
            VelkTransferDetails {
                id: details
                visible: corner.model.open
                width: Math.min(380, area.width)
                maxHeight: area.height
                model: corner.model
            }
        }
    }
}
