import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Transfers
import Parvolan.Devices
import Parvolan.Thumbs
import Parvolan.Workspace
import Parvolan.Live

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
    VelkFreeSpace {
        id: freeSpace
        revision: VelkWorkspace.revision
    }
    // The disk fills and folders come and go while the window is behind others: the figure and
    // the folders are read again each time it comes back to the front.
    // Each page opened reads the figure again too, so that it says what the space page beside it says.
    readonly property string pageShown: sidebar.tabs ? sidebar.tabs.title + "\n" + sidebar.tabs.folder : ""
    onPageShownChanged: freeSpace.refresh()
    readonly property bool windowActive: sidebar.Window.active
    onWindowActiveChanged: {
        if (!sidebar.windowActive)
            return
        freeSpace.refresh()
        if (sidebar.tabs)
            sidebar.tabs.refreshPlaces()
    }
    VelkFavoriteFolders { id: favoriteFolders }
    // The sheets are opened by their registered names, so their types load when one first opens, not before the
    // window's first frame.
    property Component pairingSheet: null
    property Component accessSheet: null
    function sheet(name) {
        if (name === "pairing") {
            if (!sidebar.pairingSheet)
                sidebar.pairingSheet = Qt.createComponent(VelkDesktopRegistry.page("pairingSheet"))
            return sidebar.pairingSheet
        }
        if (!sidebar.accessSheet)
            sidebar.accessSheet = Qt.createComponent(VelkDesktopRegistry.page("deviceAccess"))
        return sidebar.accessSheet
    }

    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function openOn(host, content, options) { return host.openSheet(content, options) }
    function confirmOn(host, options) { return host.confirm(options) }
    function menuOn(host, entries, options) { return host.openMenu(entries, options) }

    // A device's files open on a page of their own, which this build does not have yet: a
    // device row leads to the Connect page, where the device is listed with what it allows.
    // A device that lost our link but is heard nearby is paired with again instead.
    function openDevice(row) {
        if (!row.browsable && row.peerId !== "")
            sidebar.connectPeer(row.peerId)
        else
            sidebar.tabs.select("page:3")
    }
    // Pairs with a heard device through the same sheet the Connect page uses; one pairing at a
    // time per device.
    function connectPeer(peerId) {
        const host = VelkOverlays.host
        const target = deviceRows.target(peerId)
        if (!host || Object.keys(target).length === 0 || !deviceRows.beginConnecting(peerId))
            return
        sidebar.openOn(host, sidebar.sheet("pairing"), { props: { target: target } }).then(result => {
            deviceRows.endConnecting(peerId)
            if (result === true)
                sidebar.tabs.select("page:3")
        })
    }
    function askDisconnect(row) {
        const host = VelkOverlays.host
        sidebar.confirmOn(host, VelkConnectWords.disconnectQuestion(row.name, false)).then(yes => {
            if (yes)
                deviceRows.disconnect(row.key)
        })
    }
    function askForget(row) {
        const host = VelkOverlays.host
        sidebar.confirmOn(host, VelkConnectWords.forgetQuestion(row.name)).then(yes => {
            if (yes)
                deviceRows.forget(row.kind === "device" ? row.key : "", row.deviceId)
        })
    }
    function rowMenu(row, item, point) {
        const host = VelkOverlays.host
        if (!host)
            return
        let entries
        if (row.kind === "nearby") {
            entries = [{ value: "connect", label: qsTr("Connect"), icon: VelkIcons.link }]
            if (row.known)
                entries.push({ value: "forget", label: qsTr("Forget"), icon: VelkIcons.deleteIcon, destructive: true,
                               dividerAbove: true })
        } else {
            entries = []
            if (!row.browsable && row.peerId !== "")
                entries.push({ value: "connect", label: qsTr("Connect"), icon: VelkIcons.link })
            if (row.hasSession)
                entries.push({ value: "access", label: qsTr("Access\u2026"), icon: VelkIcons.key })
            entries.push({ value: "disconnect", label: qsTr("Disconnect"), icon: VelkIcons.linkOff, destructive: true,
                           dividerAbove: entries.length > 0 })
            if (row.deviceId !== "")
                entries.push({ value: "forget", label: qsTr("Forget"), icon: VelkIcons.deleteIcon, destructive: true })
        }
        const at = item.mapToItem(host, point.x, point.y)
        sidebar.menuOn(host, entries, { at: at, title: row.name }).then(choice => {
            if (choice === "connect")
                sidebar.connectPeer(row.peerId)
            else if (choice === "access")
                sidebar.openOn(host, sidebar.sheet("access"), { props: { deviceKey: row.key } })
            else if (choice === "disconnect")
                sidebar.askDisconnect(row)
            else if (choice === "forget")
                sidebar.askForget(row)
        })
    }

    // A folder row's menu: star it or take its star off.
    function folderMenu(path, name, item, point) {
        const host = VelkOverlays.host
        if (!host)
            return
        const starred = VelkFavorites.contains(path)
        const entries = [starred ? { value: "favorite", label: qsTr("Remove from favorites"), icon: VelkIcons.star }
                                 : { value: "favorite", label: qsTr("Add to favorites"), icon: VelkIcons.star }]
        const at = item.mapToItem(host, point.x, point.y)
        sidebar.menuOn(host, entries, { at: at, title: name }).then(choice => {
            if (choice === "favorite")
                VelkFavorites.toggle(path)
        })
    }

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
        height: parent.height - y - liveSlot.height - chip.height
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
            Repeater {
                model: favoriteFolders.rows
                delegate: VelkSidebarRow {
                    id: favoriteRow
                    required property var modelData
                    currentSpot: sidebar.spot
                    onPicked: spot => sidebar.tabs.select(spot)
                    spot: "folder:" + modelData.path
                    label: modelData.name
                    folderArt: true
                    iconColor: "#FFDE8C"
                    onSecondary: at => sidebar.folderMenu(favoriteRow.modelData.path, favoriteRow.modelData.name,
                                                          favoriteRow, at)
                    // Files dropped on the row land in its folder.
                    VelkDropGlow {
                        objectName: "sidebarDrop"
                        anchors.fill: parent
                        radius: 10
                        folder: favoriteRow.modelData.path
                    }
                }
            }
            Heading { text: qsTr("Your folders") }
            Repeater {
                model: sidebar.tabs ? sidebar.tabs.places : []
                delegate: VelkSidebarRow {
                    id: placeRow
                    required property var modelData
                    currentSpot: sidebar.spot
                    onPicked: spot => sidebar.tabs.select(spot)
                    spot: "folder:" + modelData.path
                    label: modelData.name
                    folderArt: true
                    iconColor: modelData.tint
                    onSecondary: at => sidebar.folderMenu(placeRow.modelData.path, placeRow.modelData.name, placeRow, at)
                    // Files dropped on the row land in its folder.
                    VelkDropGlow {
                        objectName: "sidebarDrop"
                        anchors.fill: parent
                        radius: 10
                        folder: placeRow.modelData.path
                    }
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
                    iconText: VelkRules.kindNamed(modelData.kind).iconText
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
                    id: deviceRow
                    required property var modelData
                    objectName: modelData.kind + ":" + modelData.key
                    label: modelData.name
                    subtitle: modelData.subtitle
                    iconText: modelData.computer ? VelkIcons.computer : VelkIcons.mobile
                    dot: modelData.dot
                    linkChip: modelData.chip
                    cable: modelData.cable
                    direct: modelData.direct
                    always: modelData.always
                    pill: modelData.kind === "nearby"
                    spinning: modelData.connecting
                    // What is live with the device, as small icons at the row's end.
                    accessory: deviceRow.modelData.kind === "device" ? liveGlyphs : null
                    Component {
                        id: liveGlyphs
                        VelkDeviceLiveGlyphs {
                            fingerprint: deviceRow.modelData.fingerprint
                            kind: deviceRow.modelData.computer ? "computer" : "phone"
                            size: 14
                        }
                    }
                    onTapped: modelData.kind === "nearby" ? sidebar.connectPeer(modelData.key) : sidebar.openDevice(modelData)
                    onPillTapped: sidebar.connectPeer(modelData.key)
                    onSecondary: at => sidebar.rowMenu(deviceRow.modelData, deviceRow, at)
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

    // What plays live between this computer and its devices, with "Stop all"; no room when
    // nothing is live.
    Item {
        id: liveSlot
        anchors.bottom: chip.top
        width: parent.width
        height: liveLine.implicitHeight > 0 ? liveLine.implicitHeight + 8 : 0
        VelkLiveLine {
            id: liveLine
            x: 10
            width: parent.width - 20
            height: liveLine.implicitHeight
        }
    }

    Item {
        id: chip
        anchors.bottom: parent.bottom
        width: parent.width
        height: freeSpace.text !== "" ? 56 : 0
        visible: freeSpace.text !== ""

        Rectangle {
            id: storageButton
            objectName: "sidebar-storage"
            Accessible.role: Accessible.Button
            Accessible.name: freeSpace.text
            Accessible.onPressAction: sidebar.tabs.pushSpace()
            // The last stop of the sidebar in the Tab order, pressed as its rows are.
            activeFocusOnTab: true
            Keys.onSpacePressed: sidebar.tabs.pushSpace()
            Keys.onReturnPressed: sidebar.tabs.pushSpace()
            Keys.onEnterPressed: sidebar.tabs.pushSpace()
            x: 10
            width: parent.width - 20
            height: 42
            radius: 12
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.hairline
            Row {
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                VelkIcon {
                    id: storage
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: VelkIcons.hardDrive
                    size: 16
                    color: VelkTheme.colors.textSecondary
                }
                VelkText {
                    width: parent.width - storage.width - chevron.width - 2 * parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: freeSpace.text
                    role: "label"
                    size: 12.5
                    elide: Text.ElideRight
                    color: VelkTheme.colors.text
                }
                VelkIcon {
                    id: chevron
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: VelkIcons.chevronRight
                    size: 15
                    color: VelkTheme.colors.textSecondary
                }
            }
            VelkFocusRing { shown: storageButton.activeFocus; radius_: 12; anchors.margins: 0 }
            VelkTooltip { text: qsTr("Free up space"); shown: chipArea.containsMouse }
            MouseArea {
                id: chipArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: sidebar.tabs.pushSpace()
            }
        }
    }
}
