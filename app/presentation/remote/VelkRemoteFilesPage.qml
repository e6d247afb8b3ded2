import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices
import Parvolan.Remote

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// One folder of a connected device: its heading with the path bar, the device's storage at its
// root, and its folders and files as tiles. Opening a folder pushes its own page; the curtain
// covers the page while the device's link is in trouble and reloads it when the link is back.
Item {
    id: page

    property string fingerprint: ""
    property string path: "/"
    // Pushes the page of a folder of the device; goes back to one on the path.
    signal openFolder(string path, string name)
    signal goTo(string path)
    signal leave()

    property var selected: ({})
    property string anchorPath: ""
    readonly property var chosen: {
        const out = []
        for (let i = 0; i < folder.items.length; ++i)
            if (page.selected[folder.items[i].path])
                out.push(folder.items[i].path)
        return out
    }

    objectName: "remotePage:" + page.path
    focus: true

    VelkRemoteFolder {
        id: folder
        fingerprint: page.fingerprint
        path: page.path
        onItemsChanged: page.selected = ({})
    }

    // The overlay host's calls, through untyped parameters: the host is only an Item to QML's types.
    function askNameOn(host, title, value) { return host.askName(title, value) }
    function confirmOn(host, options) { return host.confirm(options) }
    function menuOn(host, entries, options) { return host.openMenu(entries, options) }

    function select(path, modifiers) {
        page.forceActiveFocus()
        const next = Object.assign({}, (modifiers & Qt.ControlModifier) ? page.selected : {})
        if ((modifiers & Qt.ShiftModifier) && page.anchorPath !== "") {
            const paths = folder.items.map(item => item.path)
            const a = paths.indexOf(page.anchorPath)
            const b = paths.indexOf(path)
            if (a >= 0 && b >= 0) {
                for (let i = Math.min(a, b); i <= Math.max(a, b); ++i)
                    next[paths[i]] = true
                page.selected = next
                return
            }
        }
        if ((modifiers & Qt.ControlModifier) && next[path])
            delete next[path]
        else
            next[path] = true
        page.anchorPath = path
        page.selected = next
    }
    function open(item) {
        if (item.folder)
            page.openFolder(item.path, item.name)
        else
            folder.openFile(item.path)
    }
    function rename(item) {
        const host = VelkOverlays.host
        if (!host || !folder.editable)
            return
        page.askNameOn(host, item.folder ? qsTr("Rename folder") : qsTr("Rename file"), item.name).then(name => {
            if (typeof name === "string" && name.trim() !== "" && name.trim() !== item.name) {
                page.selected = ({})
                folder.rename(item.path, name)
            }
        })
    }
    function newFolder() {
        const host = VelkOverlays.host
        if (!host || !folder.canAdd)
            return
        page.askNameOn(host, qsTr("New folder"), "").then(name => {
            if (typeof name === "string" && name.trim() !== "")
                folder.newFolder(name)
        })
    }
    function trash(paths) {
        const host = VelkOverlays.host
        if (!host || !folder.editable || paths.length === 0)
            return
        const message = paths.length === 1
            ? qsTr("%1 moves to the owner device's hidden .ParvolanTrash folder. Its contents are kept and can be restored.").arg(folder.nameOf(paths[0]))
            : qsTr("%1 items move to the owner device's hidden .ParvolanTrash folder. Their contents are kept and can be restored.").arg(paths.length)
        page.confirmOn(host, { title: qsTr("Move to trash?"), message: message, confirmLabel: qsTr("Move to trash"),
                       iconText: VelkIcons.deleteIcon }).then(yes => {
            if (yes) {
                page.selected = ({})
                folder.trash(paths)
            }
        })
    }
    function itemMenu(item, at) {
        const host = VelkOverlays.host
        if (!host)
            return
        if (!page.selected[item.path])
            page.select(item.path, 0)
        const items = page.chosen.length > 0 ? page.chosen : [item.path]
        const many = items.length > 1
        const entries = []
        if (!many)
            entries.push({ value: "open", label: qsTr("Open"), icon: item.folder ? VelkIcons.folder : VelkIcons.openInNew, shortcut: "Ctrl+O" })
        entries.push({ value: "download", label: many ? qsTr("Download %1 items to this computer").arg(items.length) : qsTr("Download to this computer"), icon: VelkIcons.download })
        entries.push({ value: "copy", label: qsTr("Copy"), icon: VelkIcons.contentCopy, shortcut: "Ctrl+C", dividerAbove: true })
        if (!many)
            entries.push({ value: "path", label: qsTr("Copy Path"), icon: VelkIcons.link })
        if (!many && folder.editable)
            entries.push({ value: "rename", label: qsTr("Rename"), icon: VelkIcons.edit, shortcut: "\u21a9", dividerAbove: true })
        if (folder.editable)
            entries.push({ value: "trash", label: qsTr("Move to Trash"), icon: VelkIcons.deleteIcon, destructive: true, shortcut: "Ctrl+Backspace", dividerAbove: true })
        page.menuOn(host, entries, { at: at, title: many ? qsTr("%1 items").arg(items.length) : item.name }).then(choice => {
            if (choice === "open") page.open(item)
            else if (choice === "download") folder.download(items)
            else if (choice === "copy") folder.copy(items)
            else if (choice === "path") folder.copyPath(item.path)
            else if (choice === "rename") page.rename(item)
            else if (choice === "trash") page.trash(items)
        })
    }
    function pageMenu(at) {
        const host = VelkOverlays.host
        if (!host || !folder.connected)
            return
        page.selected = ({})
        const entries = [
            { value: "folder", label: qsTr("New Folder"), icon: VelkIcons.add, shortcut: "Shift+Ctrl+N", enabled: folder.canAdd },
            { value: "paste", label: qsTr("Paste"), icon: VelkIcons.contentPaste, shortcut: "Ctrl+V", enabled: folder.canAdd && !folder.busy },
            { value: "refresh", label: qsTr("Refresh"), icon: VelkIcons.sync, shortcut: "Ctrl+R", dividerAbove: true },
        ]
        page.menuOn(host, entries, { at: at, title: folder.title }).then(choice => {
            if (choice === "folder") page.newFolder()
            else if (choice === "paste") folder.paste(false)
            else if (choice === "refresh") folder.refresh()
        })
    }

    Keys.onPressed: function (event) {
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        const one = page.chosen.length === 1 ? folder.items.find(item => item.path === page.chosen[0]) : undefined
        if (ctrl && event.key === Qt.Key_C && page.chosen.length > 0) folder.copy(page.chosen)
        else if (ctrl && event.key === Qt.Key_V && !event.isAutoRepeat) folder.paste((event.modifiers & Qt.AltModifier) !== 0)
        else if (ctrl && event.key === Qt.Key_A) { const all = {}; folder.items.forEach(item => all[item.path] = true); page.selected = all }
        else if (ctrl && event.key === Qt.Key_R) folder.refresh()
        else if (ctrl && (event.modifiers & Qt.ShiftModifier) && event.key === Qt.Key_N) page.newFolder()
        else if (ctrl && (event.key === Qt.Key_O || event.key === Qt.Key_Down) && page.chosen.length > 0)
            page.open(folder.items.find(item => item.path === page.chosen[0]))
        else if (ctrl && (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete)) page.trash(page.chosen)
        else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && one) page.rename(one)
        else if (event.key === Qt.Key_Escape) {
            if (page.chosen.length > 0) page.selected = ({})
            else if (page.path !== "/") page.goTo(folder.parentOf(page.path))
        } else
            return
        event.accepted = true
    }

    VelkPeerCurtain {
        anchors.fill: parent
        fingerprint: page.fingerprint
        onRestored: folder.refresh()
        onBack: page.leave()

        DropArea {
            id: drop
            anchors.fill: parent
            enabled: folder.canAdd
            onDropped: function (event) {
                if (event.hasUrls) {
                    folder.upload(event.urls)
                    event.acceptProposedAction()
                }
            }
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            contentHeight: column.height + 120
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            MouseArea {
                width: scroller.width
                height: Math.max(scroller.height, column.height + 120)
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: function (event) {
                    page.forceActiveFocus()
                    if (event.button === Qt.RightButton)
                        page.pageMenu(mapToItem(VelkOverlays.host, event.x, event.y))
                    else
                        page.selected = ({})
                }
            }

            Column {
                id: column
                x: 28
                width: scroller.width - 56
                spacing: 18
                topPadding: 20

                // The heading: the device or folder, the path bar and the link's words.
                Row {
                    spacing: 20
                    width: parent.width
                    Item {
                        width: 64
                        height: 64
                        Rectangle {
                            visible: page.path === "/"
                            anchors.fill: parent
                            radius: 18
                            color: VelkTheme.colors.surface
                            border.color: VelkTheme.colors.hairline
                            VelkIcon { anchors.centerIn: parent; text: VelkIcons.devices; size: 30 }
                        }
                        VelkFolderArt { visible: page.path !== "/"; anchors.centerIn: parent; size: 64; tint: "#FFDE8C" }
                    }
                    Column {
                        width: parent.width - 84
                        spacing: 4
                        VelkText {
                            objectName: "remoteTitle"
                            width: parent.width
                            role: "display"
                            size: 32
                            weight: Font.DemiBold
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            text: folder.title
                            Accessible.role: Accessible.Heading
                        }
                        Row {
                            objectName: "remotePathBar"
                            visible: page.path !== "/"
                            spacing: 2
                            Repeater {
                                model: folder.steps
                                delegate: Row {
                                    id: step
                                    required property var modelData
                                    required property int index
                                    spacing: 2
                                    VelkIcon {
                                        visible: step.index > 0
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: VelkIcons.chevronRight
                                        size: 15
                                        color: VelkTheme.colors.textTertiary
                                    }
                                    VelkText {
                                        padding: 4
                                        role: "label"
                                        size: 13
                                        textFormat: Text.PlainText
                                        text: step.modelData.label
                                        Accessible.role: Accessible.Button
                                        Accessible.name: step.modelData.label
                                        Accessible.onPressAction: page.goTo(step.modelData.path)
                                        MouseArea {
                                            anchors.fill: parent
                                            enabled: step.index < folder.steps.length - 1
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: page.goTo(step.modelData.path)
                                        }
                                    }
                                }
                            }
                        }
                        Row {
                            spacing: 5
                            VelkIcon { text: VelkIcons.key; size: 13; color: VelkTheme.colors.textTertiary }
                            VelkText { role: "meta"; size: 12.5; text: folder.meta; color: VelkTheme.colors.textSecondary }
                        }
                    }
                }

                // The device's storage, at its root.
                Rectangle {
                    objectName: "remoteStorage"
                    visible: page.path === "/"
                    width: Math.min(380, parent.width)
                    height: storageColumn.height + 24
                    radius: 14
                    color: VelkTheme.colors.surface
                    border.color: VelkTheme.colors.hairline
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Storage") + " " + folder.storageText
                    Column {
                        id: storageColumn
                        x: 14
                        y: 12
                        width: parent.width - 28
                        spacing: 10
                        Item {
                            width: parent.width
                            height: 20
                            Row {
                                spacing: 8
                                VelkIcon { text: VelkIcons.hardDrive; size: 16 }
                                VelkText { role: "label"; size: 13; text: qsTr("Storage") }
                            }
                            VelkText {
                                anchors.right: parent.right
                                role: "meta"
                                size: 12
                                color: VelkTheme.colors.textSecondary
                                text: folder.storageText
                            }
                        }
                        Rectangle {
                            width: parent.width
                            height: 6
                            radius: 3
                            color: VelkTheme.colors.hairline
                            Rectangle {
                                width: parent.width * Math.max(0, folder.storageFraction)
                                height: parent.height
                                radius: 3
                                color: folder.storageFraction > 0.92 ? VelkTheme.colors.danger : Qt.alpha(VelkTheme.colors.text, 0.78)
                            }
                        }
                        VelkText { role: "meta"; size: 11.5; color: VelkTheme.colors.textTertiary; text: folder.countText }
                    }
                }

                // What the folder holds, or why it cannot be shown.
                Column {
                    visible: !folder.connected || folder.error !== "" || folder.loading
                    width: parent.width
                    spacing: 14
                    topPadding: 40
                    VelkSpinner { visible: folder.loading && folder.connected; anchors.horizontalCenter: parent.horizontalCenter }
                    VelkText {
                        objectName: "remoteState"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        role: "title"
                        size: 17
                        wrapMode: Text.Wrap
                        text: !folder.connected ? qsTr("Connection ended")
                            : folder.error !== "" ? qsTr("Connection needs attention")
                            : qsTr("Reading the files on %1").arg(folder.device)
                    }
                    VelkText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        role: "meta"
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        visible: text !== ""
                        text: !folder.connected ? qsTr("The other device stopped sharing, or its access ended. Connect again to keep browsing.")
                            : folder.error
                    }
                    VelkButton {
                        visible: !folder.connected || folder.error !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        compact: true
                        tone: folder.connected ? "secondary" : "primary"
                        text: folder.connected ? qsTr("Try again") : qsTr("Back to devices")
                        onClicked: folder.connected ? folder.refresh() : page.leave()
                    }
                }
                VelkText {
                    visible: folder.connected && folder.error === "" && !folder.loading && folder.items.length === 0
                    width: parent.width
                    role: "meta"
                    text: folder.canAdd ? qsTr("Drop files here from Files, or upload them.") : qsTr("There are no files in this folder yet.")
                }

                Flow {
                    objectName: "remoteItems"
                    visible: folder.connected && folder.error === ""
                    width: parent.width
                    spacing: 16
                    Repeater {
                        model: folder.items
                        delegate: Rectangle {
                            id: tile
                            required property var modelData
                            readonly property bool chosen: page.selected[tile.modelData.path] === true
                            objectName: "remoteItem:" + tile.modelData.name
                            width: 200
                            height: 200
                            radius: 16
                            color: tile.chosen ? Qt.alpha(VelkTheme.colors.accent, 0.10)
                                 : hover.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
                            border.width: 1.2
                            border.color: tile.chosen ? VelkTheme.colors.accent : "transparent"
                            Accessible.role: Accessible.Button
                            Accessible.name: tile.modelData.name
                            Accessible.description: tile.modelData.folder ? qsTr("Folder") : tile.modelData.line
                            Accessible.selectable: true
                            Accessible.selected: tile.chosen
                            Accessible.onPressAction: page.open(tile.modelData)

                            Item {
                                id: picture
                                x: tile.chosen ? 5 : 0
                                y: tile.chosen ? 5 : 0
                                width: parent.width - 2 * x
                                height: parent.height - 2 * y - caption.height
                                VelkFolderArt {
                                    visible: tile.modelData.folder
                                    anchors.centerIn: parent
                                    size: 96
                                    tint: "#FFDE8C"
                                }
                                VelkKindTile {
                                    visible: !tile.modelData.folder && thumb.status !== Image.Ready
                                    anchors.centerIn: parent
                                    kind: tile.modelData.kind
                                    size: 96
                                }
                                Image {
                                    id: thumb
                                    anchors.fill: parent
                                    visible: status === Image.Ready
                                    asynchronous: true
                                    fillMode: Image.PreserveAspectCrop
                                    sourceSize.width: 240
                                    sourceSize.height: 240
                                    source: tile.modelData.thumb
                                }
                            }
                            Column {
                                id: caption
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.margins: 6
                                topPadding: 8
                                spacing: 4
                                VelkText {
                                    width: parent.width
                                    role: "label"
                                    size: 13
                                    weight: Font.DemiBold
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    text: tile.modelData.name
                                }
                                VelkText {
                                    width: parent.width
                                    role: "meta"
                                    size: 11.5
                                    color: VelkTheme.colors.textTertiary
                                    elide: Text.ElideRight
                                    text: tile.modelData.line
                                }
                            }
                            MouseArea {
                                id: hover
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onClicked: function (event) {
                                    if (event.button === Qt.RightButton)
                                        page.itemMenu(tile.modelData, mapToItem(VelkOverlays.host, event.x, event.y))
                                    else
                                        page.select(tile.modelData.path, event.modifiers)
                                }
                                onDoubleClicked: page.open(tile.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
