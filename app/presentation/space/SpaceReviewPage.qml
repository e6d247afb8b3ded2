import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Space

// The items of one kind on one device, to tick and delete for good (or, for a phone's
// applications, to uninstall one by one). The items are read from the service on each of its
// changes, so what a cleaning removed leaves the list by itself; the page keeps the ticks.
Flickable {
    id: page

    property SpacePageModel space: null
    property string kind: ""
    property Component itemPicture: null
    readonly property real columnWidth: Math.min(760, page.width)

    signal closeWanted()

    objectName: "spaceReview"
    contentHeight: column.height
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    SpaceReviewModel {
        id: review
        space: page.space
        kind: page.kind
        onCloseWanted: page.closeWanted()
    }
    Rectangle { parent: page; z: -1; anchors.fill: parent; color: VelkTheme.colors.background }

    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function confirmOn(host, options) { return host.confirm(options) }
    function askDelete() {
        const question = review.deleteQuestion()
        const host = VelkOverlays.host
        if (!host || review.pickedCount === 0)
            return
        page.confirmOn(host, {
            title: question.title,
            message: question.message,
            confirmLabel: qsTr("Delete"),
            iconText: VelkIcons.deleteIcon,
            danger: true,
        }).then(yes => {
            if (yes === true)
                review.deletePicked()
        })
    }

    Column {
        id: column
        x: (page.width - width) / 2
        width: page.columnWidth

        Item { width: 1; height: 12 }
        VelkBackButton { x: 16; onClicked: page.closeWanted() }
        Item {
            x: 28
            width: parent.width - 56
            height: heading.height + 28
            Column {
                id: heading
                y: 20
                width: parent.width - (pick.visible ? pick.width + 12 : 0)
                VelkText {
                    width: parent.width
                    text: review.title
                    role: "headline"
                    color: VelkTheme.colors.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 4 }
                VelkText {
                    objectName: "reviewSubtitle"
                    width: parent.width
                    text: review.subtitle
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            VelkButton {
                id: pick
                anchors.right: parent.right
                y: 20
                visible: review.canPick
                compact: true
                tone: "ghost"
                text: review.allPicked ? qsTr("Clear") : qsTr("Select all")
                onClicked: review.all(!review.allPicked)
            }
        }

        Repeater {
            model: review.lines
            delegate: Item {
                id: slot
                required property var modelData
                x: 28
                width: column.width - 56
                height: slot.modelData.heading !== "" ? headingLine.height + 26 : itemRow.height
                VelkEyebrow {
                    id: headingLine
                    x: 4
                    y: 18
                    width: parent.width - 8
                    visible: slot.modelData.heading !== ""
                    label: slot.modelData.heading
                }
                SpaceItemRow {
                    id: itemRow
                    width: parent.width
                    visible: slot.modelData.heading === ""
                    height: visible ? implicitHeight : 0
                    line: slot.modelData
                    itemPicture: page.itemPicture
                    onToggleWanted: review.toggle(slot.modelData.path)
                    onUninstallWanted: review.uninstall(slot.modelData.path)
                }
            }
        }

        Column {
            x: 28
            width: parent.width - 56
            visible: review.canDelete
            Item { width: 1; height: 18 }
            VelkButton {
                objectName: "deleteButton"
                width: parent.width
                tone: "danger"
                iconText: VelkIcons.deleteIcon
                text: review.deleteLabel
                loading: review.deleting
                actionable: review.pickedCount > 0
                onClicked: page.askDelete()
            }
            Item { width: 1; height: 120 }
        }
    }
}
