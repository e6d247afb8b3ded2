import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Space

// "Free up space": what can go on one device and the means to clean it. The storage card, the
// kinds cleaned in one tap, then the kinds worth a look item by item, each opening its review
// above this page. Everything shown lives in the device's space service; the model rebuilds
// the rows on each of its changes, and the page keeps only which one-tap cleanings run.
// There is no "Open Storage settings" button: this desktop has no storage settings page that
// the host could open.
Item {
    id: page

    // The connected device whose space is shown, by fingerprint; empty for this computer.
    property string device: ""
    // For a connected device: builds an item's picture, since its files have no thumbnail
    // here. Its parent holds the review's item line as `line`.
    property Component itemPicture: null
    readonly property alias model: spaceModel

    objectName: "spacePage"

    SpacePageModel { id: spaceModel; device: page.device }
    Component.onCompleted: {
        stack.push(listPage, {})
        spaceModel.start()
    }

    function openReview(kind) {
        stack.push(reviewPage, { kind: kind })
    }
    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function confirmOn(host, options) { return host.confirm(options) }
    function quick(kind) {
        if (kind !== "trash") {
            spaceModel.clean(kind)
            return
        }
        const host = VelkOverlays.host
        if (!host)
            return
        page.confirmOn(host, {
            title: qsTr("Empty the Trash?"),
            message: spaceModel.emptyTrashText(),
            confirmLabel: qsTr("Empty Trash"),
            iconText: VelkIcons.deleteIcon,
            danger: true,
        }).then(yes => {
            if (yes === true)
                spaceModel.clean("trash")
        })
    }

    VelkPageStack {
        id: stack
        anchors.fill: parent
    }

    Component {
        id: reviewPage
        SpaceReviewPage {
            space: spaceModel
            itemPicture: page.itemPicture
            onCloseWanted: stack.pop()
        }
    }

    Component {
        id: listPage
        Flickable {
            id: list
            objectName: "spaceList"
            readonly property real side: list.width < 600 ? 16 : 28
            readonly property real columnWidth: Math.min(760, list.width - 2 * list.side)

            contentHeight: column.height + 24 + 120
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: column
                x: (list.width - width) / 2
                y: 24
                width: list.columnWidth

                VelkText {
                    objectName: "spaceTitle"
                    width: parent.width
                    text: spaceModel.title
                    role: "headline"
                    color: VelkTheme.colors.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 6 }
                VelkText {
                    objectName: "spaceCaption"
                    width: parent.width
                    text: spaceModel.caption
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { width: 1; height: 18 }

                VelkReveal {
                    width: parent.width
                    height: header.height
                    index: 0
                    SpaceHeader { id: header; width: parent.width; figures: spaceModel.header }
                }

                Column {
                    width: parent.width
                    visible: spaceModel.scanning
                    Item { width: 1; height: 14 }
                    // An indeterminate bar: a short stretch that runs along the track.
                    VelkRunningBar {
                        width: parent.width
                        radius: 1
                        stretch: 0.25
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Scanning")
                    }
                }

                Column {
                    width: parent.width
                    visible: spaceModel.quick.length > 0
                    Item { width: 1; height: 22 }
                    VelkEyebrow { width: parent.width; label: qsTr("Clean now") }
                    Item { width: 1; height: 10 }
                    Repeater {
                        model: spaceModel.quick
                        delegate: VelkReveal {
                            id: quickSlot
                            required property var modelData
                            required property int index
                            width: column.width
                            height: quickCard.height + 10
                            index: quickSlot.index
                            SpaceQuickCard {
                                id: quickCard
                                width: column.width
                                entry: quickSlot.modelData
                                onCleanWanted: page.quick(quickSlot.modelData.kind)
                            }
                        }
                    }
                }

                Column {
                    width: parent.width
                    visible: spaceModel.look.length > 0 || spaceModel.unused !== ""
                    Item { width: 1; height: 22 }
                    VelkEyebrow { width: parent.width; label: qsTr("Worth a look") }
                    Item { width: 1; height: 10 }
                    Repeater {
                        model: spaceModel.look
                        delegate: VelkReveal {
                            id: lookSlot
                            required property var modelData
                            required property int index
                            width: column.width
                            height: lookCard.height + 10
                            index: spaceModel.quick.length + lookSlot.index
                            SpaceFindingCard {
                                id: lookCard
                                width: column.width
                                entry: lookSlot.modelData
                                onClicked: page.openReview(lookSlot.modelData.kind)
                            }
                        }
                    }
                    Loader {
                        width: parent.width
                        active: spaceModel.unused === "access" || spaceModel.unused === "card"
                        sourceComponent: spaceModel.unused === "access" ? accessCard : unusedCard
                    }
                    Component {
                        id: accessCard
                        VelkReveal {
                            width: column.width
                            height: access.height
                            index: spaceModel.quick.length + spaceModel.look.length
                            SpaceUsageAccessCard {
                                id: access
                                width: column.width
                                onGrantWanted: spaceModel.openUsageAccess()
                            }
                        }
                    }
                    Component {
                        id: unusedCard
                        VelkReveal {
                            width: column.width
                            height: unusedFinding.height
                            index: spaceModel.quick.length + spaceModel.look.length
                            SpaceFindingCard {
                                id: unusedFinding
                                width: column.width
                                entry: spaceModel.unusedEntry
                                onClicked: page.openReview("unusedApps")
                            }
                        }
                    }
                }

                Column {
                    width: parent.width
                    visible: spaceModel.nothing
                    Item { width: 1; height: 22 }
                    VelkEmpty {
                        width: parent.width
                        title: qsTr("Nothing to clean")
                        body: qsTr("No caches, copies or forgotten downloads worth removing.")
                        kind: "received"
                        iconText: VelkIcons.checkCircle
                    }
                }
            }
        }
    }
}
