import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Transfers

// The left column of a wide window: this computer and its recent files, favourites, the user's
// folders, the collections, the devices and the transfers, then the free space. A click sends
// the row's spot to the tabs, which navigate; the row of what the tab shows is highlighted.
Rectangle {
    id: sidebar

    property VelkTabs tabs: null
    property VelkWindowBridge bridge: null
    property VelkTransferRows transfers: null
    readonly property string spot: sidebar.tabs ? sidebar.tabs.spot : ""

    color: VelkTheme.colors.surface
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: VelkTheme.colors.hairline
    }

    VelkDeviceRows { id: deviceRows }
    VelkFreeSpace { id: freeSpace }

    component Heading: VelkText {
        width: parent.width
        leftPadding: 10
        topPadding: 16
        bottomPadding: 6
        role: "meta"
        weight: Font.DemiBold
        color: VelkTheme.colors.textTertiary
    }

    VelkDragArea {
        id: dragStrip
        width: parent.width
        height: 52
        bridge: sidebar.bridge
    }

    Flickable {
        id: list
        y: dragStrip.height
        x: 10
        width: parent.width - 20
        height: parent.height - y - chip.height
        contentHeight: rows.height + 14
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: rows
            width: list.width

            VelkSidebarRow {
                currentSpot: sidebar.spot
                onPicked: spot => sidebar.tabs.select(spot)
                spot: "page:0"
                label: qsTr("This computer")
                iconText: VelkIcons.computer
                iconColor: VelkTheme.colors.text
            }
            VelkSidebarRow {
                currentSpot: sidebar.spot
                onPicked: spot => sidebar.tabs.select(spot)
                spot: "page:1"
                label: qsTr("Recents")
                iconText: VelkIcons.schedule
            }
            Heading { text: qsTr("Favorites") }
            VelkSidebarRow {
                currentSpot: sidebar.spot
                onPicked: spot => sidebar.tabs.select(spot)
                spot: "page:2"
                label: qsTr("All favorites")
                iconText: VelkIcons.star
            }
            Heading { text: qsTr("Your folders") }
            Repeater {
                model: sidebar.tabs ? sidebar.tabs.places() : []
                delegate: VelkSidebarRow {
                    required property var modelData
                    currentSpot: sidebar.spot
                    onPicked: spot => sidebar.tabs.select(spot)
                    spot: "folder:" + modelData.path
                    label: modelData.name
                    iconText: VelkIcons.folder
                    iconColor: modelData.tint
                }
            }
            Heading { text: qsTr("Collections") }
            Repeater {
                model: [
                    { name: "Photos", kind: "photos", tint: "#A9C8FF" }, { name: "Videos", kind: "videos", tint: "#CBB9FF" },
                    { name: "Audio", kind: "audio", tint: "#FFC4A0" }, { name: "Documents", kind: "documents", tint: "#A8E6C8" },
                    { name: "Code", kind: "code", tint: "#D5EA9C" },
                ]
                delegate: VelkSidebarRow {
                    required property var modelData
                    currentSpot: sidebar.spot
                    onPicked: spot => sidebar.tabs.select(spot)
                    spot: "collection:" + modelData.name
                    label: modelData.name
                    spokenName: qsTr("%1 collection").arg(modelData.name)
                    iconText: VelkKindGlyphs.of(modelData.kind)
                    iconColor: modelData.tint
                }
            }

            Item {
                width: parent.width
                height: devicesHeading.height
                Heading { id: devicesHeading; text: qsTr("Devices") }
                Rectangle {
                    visible: deviceRows.looking
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 10
                    width: 7
                    height: 7
                    radius: 3.5
                    color: VelkTheme.colors.success
                    VelkTooltip { text: qsTr("Looking for devices on this Wi-Fi"); shown: dotArea.containsMouse }
                    MouseArea { id: dotArea; anchors.fill: parent; hoverEnabled: true }
                }
            }
            Repeater {
                model: deviceRows.rows
                delegate: VelkSidebarRow {
                    required property var modelData
                    objectName: modelData.kind + ":" + modelData.key
                    label: modelData.name
                    subtitle: modelData.subtitle
                    iconText: modelData.computer ? VelkIcons.computer : VelkIcons.mobile
                    dot: modelData.dot
                    // Browsing a device's files and pairing with a heard one open from the
                    // Connect page.
                    onTapped: sidebar.tabs.select("page:3")
                }
            }
            VelkSidebarRow {
                currentSpot: sidebar.spot
                onPicked: spot => sidebar.tabs.select(spot)
                spot: "page:3"
                label: deviceRows.rows.length === 0 ? qsTr("Connect a device") : qsTr("Connect")
                iconText: VelkIcons.devices
            }
            Item { width: 1; height: 4 }
            VelkSidebarRow {
                currentSpot: sidebar.spot
                onPicked: spot => sidebar.tabs.select(spot)
                spot: "page:4"
                label: qsTr("Transfers")
                iconText: VelkIcons.swapVert
                badge: sidebar.transfers ? sidebar.transfers.running : 0
            }
        }
    }

    Item {
        id: chip
        anchors.bottom: parent.bottom
        width: parent.width
        height: freeSpace.text !== "" ? 56 : 0
        visible: freeSpace.text !== ""

        Rectangle {
            objectName: "sidebar-storage"
            Accessible.role: Accessible.Button
            Accessible.name: freeSpace.text
            Accessible.onPressAction: sidebar.tabs.pushPage(qsTr("Free up space"))
            x: 10
            width: parent.width - 20
            height: 42
            radius: 12
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.hairline
            VelkText {
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                text: freeSpace.text
                role: "label"
                size: 12.5
                color: VelkTheme.colors.text
            }
            MouseArea {
                anchors.fill: parent
                onClicked: sidebar.tabs.pushPage(qsTr("Free up space"))
            }
        }
    }
}
