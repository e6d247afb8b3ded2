import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Workspace
import Parvolan.Music

// A local file page: "My files" (view 0 without a folder), a folder, "Recents" (1) or
// "Favorites" (2). The heading, the collection tabs and the places scroll with the items; the
// folders and files come as rows of the page's model, and only the rows on screen are built.
// Clicks, the rubber band, arrows and typing select; a double click opens a folder or a file.
FocusScope {
    id: root

    property int view: 0
    property string folder: ""
    property string collection: ""
    // The page in front of its tab.
    property bool active: true
    readonly property alias model: pageModel
    readonly property alias list: list

    signal openFolder(string path)
    // One of the page's own collection tabs was picked: the page shows it in place, and whoever
    // names the page (the window's tab and title) hears of it.
    signal collectionPicked(string value)
    // A file was opened: the viewer shows it among the page's other files.
    signal openFile(string path, var files)
    // Escape with nothing selected on a folder pageModel.
    signal leave()
    // "View all" beside "My files"' newest files; offered only when someone answers it.
    signal viewAll()
    property bool canViewAll: false
    // The page's first tiles rise in as it comes in; those made after (scrolled to, or after a
    // change) just show.
    property bool revealing: true
    Timer {
        interval: 1000
        running: root.revealing && pageModel.itemCount > 0
        onTriggered: root.revealing = false
    }
    // Asked of whoever shows the page, when it says it can (`canSend`, `canEdit`): send files
    // to a device; open a text file in the code editor, calling `done` with whether it saved.
    signal sendFiles(var paths)
    signal editFile(string path, var done)
    property bool canSend: false
    property bool canEdit: false

    objectName: "filesPage"

    VelkWorkspacePage {
        id: pageModel
        workspace: VelkWorkspace
        view: root.view
        folder: root.folder
        collection: root.collection
        width: list.width
        active: root.active && root.visible
    }

    // A folder opened from its tile or row: the faces of its peek there are kept as the opening
    // tags of its page, where they fly onto the tiles of their files.
    function openFolderWithFaces(path) {
        const prefix = "pv-peek:|" + path + "|"
        const tags = {}
        for (const tag of VelkHeroes.tagged(prefix))
            tags[tag.substring(prefix.length)] = tag
        VelkWorkspace.setOpeningTagMap(path, tags)
        root.openFolder(path)
    }

    function open(entry) {
        if (entry && entry.folder)
            root.openFolderWithFaces(entry.path)
        else if (entry && entry.kind === "audio")
            VelkMusic.playFolderOf(entry.path)
        else if (entry && entry.path)
            root.openFile(entry.path, pageModel.filePaths())
    }

    // Opens what the paths stand for: the first folder among them, else the first file in the
    // viewer, paging through those files when several were given, else through the page's.
    function openPaths(paths) {
        const entries = []
        for (const path of paths) {
            const index = pageModel.indexOf(path)
            if (index >= 0)
                entries.push(pageModel.entry(index))
        }
        if (entries.length === 0)
            return
        const folder = entries.find(entry => entry.folder)
        if (folder)
            root.openFolderWithFaces(folder.path)
        else
            root.openFile(entries[0].path, entries.length > 1 ? entries.map(entry => entry.path) : pageModel.filePaths())
    }

    // Quick Look: the selected files open in the viewer, which pages through them when several
    // are selected, else through the page's files. Folders among them are passed over.
    function quickLookPaths() {
        const files = []
        for (const path of pageModel.picked()) {
            const entry = pageModel.entry(pageModel.indexOf(path))
            if (entry.path !== undefined && !entry.folder)
                files.push(entry.path)
        }
        return files
    }
    function quickLook() {
        const files = root.quickLookPaths()
        if (files.length > 0)
            root.openFile(files[0], files.length > 1 ? files : pageModel.filePaths())
    }
    // The Menu key opens the menu of the item the selection leads with, where the item is.
    function menuOfLead() {
        const picked = pageModel.picked()
        if (picked.length === 0)
            return
        const index = pageModel.indexOf(picked[0])
        root.scrollTo(index)
        const rect = pageModel.itemRect(index)
        const at = Qt.point(rect.x + Math.min(rect.width / 2, 40), rect.y + Math.min(rect.height / 2, 40))
        root.actions.itemMenu(picked[0], root.hostPoint(list.contentItem, at))
    }

    // A point of `item` in the overlay host's coordinates, where menus open.
    function hostPoint(item, at) {
        const host = VelkOverlays.host
        return host ? item.mapToItem(host, at.x, at.y) : at
    }

    readonly property VelkPageActions actions: VelkPageActions {
        page: pageModel
        onOpenFolder: function (path) { root.openFolder(path) }
        onOpenPaths: function (paths) { root.openPaths(paths) }
        onRename: function (path) { root.rename(path) }
        onNewFolder: function () { root.newFolder() }
        onPaste: function (move) { root.paste(move) }
        onAddFiles: function () { root.addFiles() }
        canSend: root.canSend
        canEdit: root.canEdit
        onSendFiles: function (paths) { root.sendFiles(paths) }
        onEditFile: function (path) {
            root.editFile(path, function (edited) {
                if (edited)
                    VelkWorkspace.startRefresh()
            })
        }
    }

    // Brings an item into view with room above it and room for the dock below.
    function scrollTo(index) {
        const rect = pageModel.itemRect(index)
        if (rect.height <= 0)
            return
        const top = rect.y - 12
        const bottom = rect.y + rect.height + 96 - list.height
        let target = list.contentY
        if (list.contentY > top)
            target = top
        else if (list.contentY < bottom)
            target = bottom
        const y = root.clampedY(target)
        if (y === list.contentY)
            return
        // The page glides to the item; with motion off it is there at once.
        const duration = VelkTheme.motion.scaled(180)
        if (duration <= 0) {
            root.scrollToY(y)
            return
        }
        revealScroll.stop()
        revealScroll.from = list.contentY
        revealScroll.to = y
        revealScroll.duration = duration
        revealScroll.start()
    }
    function clampedY(y) {
        const low = list.originY
        const high = Math.max(low, list.originY + list.contentHeight - list.height)
        return Math.max(low, Math.min(high, y))
    }
    function scrollToY(y) {
        revealScroll.stop()
        list.contentY = root.clampedY(y)
    }
    NumberAnimation {
        id: revealScroll
        target: list
        property: "contentY"
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
    }

    // The file operations of the page's keys. Each reports its own outcome as a toast.
    readonly property var ops: VelkWorkspace.ops

    function rename(path) {
        const entry = pageModel.entry(pageModel.indexOf(path))
        if (!entry || !VelkOverlays.host)
            return
        const title = entry.folder ? qsTr("Rename folder") : qsTr("Rename file")
        VelkOverlays.host.askName(title, entry.name).then(name => {
            if (typeof name !== "string" || name === "")
                return
            root.ops.rename(path, name, renamed => {
                if (renamed !== "")
                    pageModel.landed([renamed])
            })
        })
    }
    // Shift+Delete: the items go for good, not to the Trash, once the user has said yes to a
    // question that names how much goes.
    function deleteForGood(paths) {
        if (paths.length === 0 || !VelkOverlays.host)
            return
        const asked = paths.slice()
        root.ops.deleteQuestion(asked, question => {
            const host = VelkOverlays.host
            if (!host || !root.active)
                return
            root.confirmOn(host, {
                title: question.title,
                message: question.message,
                confirmLabel: qsTr("Delete"),
                iconText: VelkIcons.deleteIcon,
            }).then(yes => {
                if (yes)
                    root.ops.deleteForGood(asked)
            })
        })
    }
    function confirmOn(host, options) { return host.confirm(options) }
    // On "My files" the new folder goes into the received folder, which then opens with it
    // selected.
    function newFolder() {
        if (!VelkOverlays.host)
            return
        const target = pageModel.target()
        const onFolderPage = root.folder !== ""
        VelkOverlays.host.askName(qsTr("New folder"), "").then(name => {
            if (typeof name !== "string" || name.trim() === "")
                return
            root.ops.newFolder(target, name, made => {
                if (made === "")
                    return
                if (onFolderPage) {
                    pageModel.landed([made])
                } else {
                    VelkWorkspace.pickListInOpening(target, [made])
                    root.openFolder(target)
                }
            })
        })
    }
    // The desktop's file chooser; what the user picks is copied into the page's folder (on
    // pages without one, into the received folder). It is made at its first use: its module,
    // and the controls that module brings, would otherwise load before the window's first frame.
    property QtObject addFilesDialog: null
    function addFiles() {
        if (!root.addFilesDialog) {
            const component = Qt.createComponent("VelkAddFilesDialog.qml")
            if (component.status !== Component.Ready) {
                console.warn("The file chooser could not be made:", component.errorString())
                return
            }
            root.addFilesDialog = component.createObject(root)
            root.chooserMade(root.addFilesDialog)
        }
        root.openChooser(root.addFilesDialog, pageModel.target())
    }
    // The chooser is held as a plain object; the linter does not know its members.
    function chooserMade(dialog) {
        dialog.chosen.connect(root.filesChosen)
    }
    function openChooser(dialog, target) {
        dialog.target = target
        dialog.open()
    }
    function filesChosen(urls, target) {
        root.ops.addFiles(urls, target)
    }

    function paste(move) {
        root.ops.paste(pageModel.target(), move, created => pageModel.landed(created))
    }

    // The window's menu runs its file commands on the page in front of its tab.
    function registerMenuTarget() {
        if (root.active)
            VelkMenuTargets.files = root
        else if (VelkMenuTargets.files === root)
            VelkMenuTargets.files = null
    }
    onActiveChanged: {
        root.registerMenuTarget()
        if (root.active)
            keysTaker.restart()
    }
    Component.onCompleted: {
        root.registerMenuTarget()
        keysTaker.restart()
        // A folder opened for items just made in it (a new folder from "My files") selects them.
        if (root.folder !== "")
            VelkWorkspace.openedFolder(root.folder)
    }
    Component.onDestruction: {
        if (VelkMenuTargets.files === root)
            VelkMenuTargets.files = null
    }
    // The page that comes to the front takes the keyboard from the file page it covers or
    // replaced (once it is shown), so that Ctrl+V, Ctrl+A and the arrows act on the folder on
    // screen. Keys held elsewhere (a toolbar button, a field, a sheet) stay where they are. A
    // timer of the page's own, so that a page gone before it fires is never asked.
    Timer {
        id: keysTaker
        interval: 0
        onTriggered: root.takeKeys()
    }
    // The host is known to the linter as a plain item.
    function openCountOf(host) { return host ? host.openCount : 0 }
    function takeKeys() {
        if (!root.active || !root.visible || keys.activeFocus)
            return
        if (root.openCountOf(VelkOverlays.host) > 0)
            return
        const focused = root.Window.activeFocusItem
        if (focused === null || focused === root.Window.contentItem || focused.objectName === "filesKeys")
            keys.forceActiveFocus()
    }
    // Whether a command of the window's menu applies to the page and its selection now.
    function menuCommandEnabled(command) {
        const picked = pageModel.picked().length
        switch (command) {
        case "open": case "info": case "duplicate": case "reveal": case "favorite": case "trash": case "copy":
            return picked > 0
        case "quickLook":
            return root.quickLookPaths().length > 0
        case "rename":
            return picked === 1
        case "newFolder":
            return root.view === 0 && root.collection === ""
        case "addFiles": case "paste": case "move":
            return pageModel.target() !== ""
        case "undo": case "selectAll": case "refresh": case "newest": case "byName":
            return true
        }
        return false
    }
    // Runs a command of the window's menu as the page's own keys and menus do.
    function runMenuCommand(command) {
        if (command === "undo")
            root.ops.undo()
        else if (command === "paste" || command === "move")
            root.paste(command === "move")
        else if (command === "quickLook")
            root.quickLook()
        else
            root.actions.run(command, pageModel.picked())
    }

    // The Ctrl shortcuts that act on files; answers whether the key was one of them. Keys
    // that make or remove items act once per press, never again while the key is held.
    function command(event) {
        const mods = event.modifiers & (Qt.ControlModifier | Qt.ShiftModifier | Qt.AltModifier)
        const ctrl = Qt.ControlModifier
        const once = [Qt.Key_D, Qt.Key_N, Qt.Key_V, Qt.Key_Backspace, Qt.Key_Delete]
        if ((mods & ctrl) === 0)
            return false
        if (event.isAutoRepeat && once.indexOf(event.key) >= 0)
            return true
        const picked = pageModel.picked()
        if (mods === ctrl && (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete)) {
            if (picked.length > 0)
                root.ops.trash(picked)
            return true
        }
        if (mods === ctrl && event.key === Qt.Key_C) {
            if (picked.length > 0)
                root.ops.copyToPasteboard(picked)
            return true
        }
        if (event.key === Qt.Key_V && (mods === ctrl || mods === (ctrl | Qt.AltModifier))) {
            root.paste(mods !== ctrl)
            return true
        }
        if (mods === ctrl && event.key === Qt.Key_D) {
            if (picked.length > 0)
                root.ops.duplicate(picked, created => pageModel.landed(created))
            return true
        }
        if (mods === ctrl && event.key === Qt.Key_Z) {
            root.ops.undo()
            return true
        }
        if (mods === (ctrl | Qt.ShiftModifier) && event.key === Qt.Key_N) {
            if (root.view === 0 && root.collection === "")
                root.newFolder()
            return true
        }
        if (mods === ctrl && (event.key === Qt.Key_O || event.key === Qt.Key_Down)) {
            root.openPaths(picked)
            return picked.length > 0
        }
        if (mods === ctrl && event.key === Qt.Key_Y) {
            if (!event.isAutoRepeat)
                root.quickLook()
            return true
        }
        if (mods === ctrl && event.key === Qt.Key_I) {
            if (picked.length > 0 && !event.isAutoRepeat)
                root.actions.run("info", picked)
            return true
        }
        if (mods === ctrl && event.key === Qt.Key_R) {
            if (!event.isAutoRepeat)
                root.actions.run("refresh", [])
            return true
        }
        return false
    }

    Keys.onPressed: function (event) {
        // Keys the page does not use travel on (Tab, the shell's shortcuts).
        event.accepted = false
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
        const control = (event.modifiers & Qt.ControlModifier) !== 0
        const directions = { [Qt.Key_Left]: 0, [Qt.Key_Right]: 1, [Qt.Key_Up]: 2, [Qt.Key_Down]: 3 }
        if (event.key in directions && !control && (event.modifiers & Qt.AltModifier) === 0) {
            const index = pageModel.step(directions[event.key], shift)
            if (index >= 0)
                root.scrollTo(index)
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Escape) {
            if (!pageModel.escape() && root.folder !== "")
                root.leave()
            event.accepted = true
            return
        }
        if (control && event.key === Qt.Key_A) {
            pageModel.selectAll()
            event.accepted = true
            return
        }
        // Space looks at the selected files, unless it belongs to a name being typed.
        if (event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier && !pageModel.typingName()) {
            if (!event.isAutoRepeat)
                root.quickLook()
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) {
            root.menuOfLead()
            event.accepted = true
            return
        }
        // Return and Enter (the keypad's too) open the selection, as in the desktop's file managers.
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                && (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier) {
            if (!event.isAutoRepeat)
                root.openPaths(pageModel.picked())
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_F2 && event.modifiers === Qt.NoModifier) {
            const picked = pageModel.picked()
            if (picked.length === 1 && !event.isAutoRepeat)
                root.rename(picked[0])
            event.accepted = true
            return
        }
        // Delete moves to the Trash once per press; a held key never trashes what comes next.
        if (event.key === Qt.Key_Delete && event.modifiers === Qt.NoModifier) {
            const picked = pageModel.picked()
            if (picked.length > 0 && !event.isAutoRepeat)
                root.ops.trash(picked)
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Delete && event.modifiers === Qt.ShiftModifier) {
            if (!event.isAutoRepeat)
                root.deleteForGood(pageModel.picked())
            event.accepted = true
            return
        }
        if (root.command(event)) {
            event.accepted = true
            return
        }
        if (control || (event.modifiers & Qt.AltModifier) !== 0 || event.text === "")
            return
        const found = pageModel.typeKey(event.text)
        if (found >= 0)
            root.scrollTo(found)
        if (pageModel.itemCount > 0 && event.text.charCodeAt(0) >= 0x20)
            event.accepted = true
    }

    // Presses outside the items: clear the selection, or start a rubber band; a secondary
    // click opens the page's menu.
    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property point start
        property point current
        property bool banding: false
        property bool menuPending: false
        property real speed: 0
        onPressed: function (event) {
            keys.forceActiveFocus()
            // A secondary press lets go of the selection at once; its menu opens on release.
            if (event.button === Qt.RightButton) {
                pageModel.pageDown(false)
                area.menuPending = true
                return
            }
            const additive = (event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier)) !== 0
            pageModel.pageDown(additive)
            area.start = Qt.point(event.x, event.y + list.contentY)
            area.current = Qt.point(event.x, event.y)
            area.banding = false
        }
        onPositionChanged: function (event) {
            if ((area.pressedButtons & Qt.LeftButton) === 0)
                return
            area.current = Qt.point(event.x, event.y)
            if (!area.banding) {
                const dx = event.x - area.start.x
                const dy = event.y + list.contentY - area.start.y
                if (Math.sqrt(dx * dx + dy * dy) < 4)
                    return
                area.banding = true
            }
            area.draw()
            area.speed = pageModel.edgeSpeed(event.y, area.height)
            if (area.speed !== 0)
                edge.start()
            else
                edge.stop()
        }
        onReleased: function (event) {
            if (event.button === Qt.RightButton && area.menuPending)
                root.actions.pageMenu(root.hostPoint(area, Qt.point(event.x, event.y)))
            area.end()
        }
        onCanceled: area.end()
        function end() {
            area.menuPending = false
            area.banding = false
            area.speed = 0
            edge.stop()
        }
        function draw() {
            pageModel.bandTo(area.start, Qt.point(area.current.x, area.current.y + list.contentY))
        }
        onWheel: function (wheel) {
            const step = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * 64
            root.scrollToY(list.contentY - step)
        }
        Timer {
            id: edge
            interval: 16
            repeat: true
            onTriggered: {
                if (!area.banding || area.speed === 0) {
                    edge.stop()
                    return
                }
                root.scrollToY(list.contentY + area.speed)
                area.draw()
            }
        }
    }

    ListView {
        id: list
        objectName: "filesList"
        anchors.fill: parent
        // The desktop scrolls with the wheel and the scroll bar; a drag on the page draws a band.
        interactive: false
        reuseItems: true
        cacheBuffer: 400
        model: pageModel
        // The heading grows after the first layout (the folders and the subtitle fill in), and a
        // list view keeps its contentY when its header grows, which pushes the heading off the
        // top. A view that was at the top stays there.
        property bool atTop: true
        onContentYChanged: list.atTop = list.contentY <= list.originY + 0.5
        onOriginYChanged: if (list.atTop) list.contentY = list.originY
        header: VelkFilesHeader {
            width: list.width
            page: pageModel
            revealing: root.revealing
            collection: root.collection
            onCollectionPicked: function (value) {
                root.collection = value
                root.collectionPicked(value)
            }
            onOpenFolder: function (path) { root.openFolder(path) }
            onPlaceMenu: function (place, item, at) { root.actions.placeMenu(place, root.hostPoint(item, at)) }
        }
        footer: VelkFilesFooter {
            width: list.width
            page: pageModel
            onAddFilesWanted: root.addFiles()
            onOpenHit: function (path, paths) { root.openFile(path, paths) }
        }
        delegate: Item {
            id: rowItem
            required property string kind
            required property int start
            required property int count
            required property int columns
            required property real rowHeight
            required property string text
            required property string meta
            required property bool folderSection
            readonly property bool folders: rowItem.kind === "folders" || rowItem.kind === "folderRow"
            readonly property bool asRow: rowItem.kind === "folderRow" || rowItem.kind === "fileRow"
            readonly property real spacing: rowItem.folders ? (pageModel.narrow ? 12 : 16) : (pageModel.narrow ? 12 : 18)
            readonly property real tileWidth: rowItem.asRow ? pageModel.width - 2 * pageModel.pad
                : (pageModel.width - 2 * pageModel.pad - (rowItem.columns - 1) * rowItem.spacing) / rowItem.columns
            width: list.width
            height: rowItem.rowHeight

            Item {
                visible: rowItem.kind === "title"
                x: pageModel.pad
                width: parent.width - 2 * pageModel.pad
                height: 24
                anchors.bottom: parent.bottom
                anchors.bottomMargin: !pageModel.grid && rowItem.folderSection ? 6 : 14
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "titleSmall"
                    size: 15
                    text: rowItem.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: rowItem.text
                }
                VelkText {
                    visible: !viewAll.visible
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    role: "meta"
                    color: VelkTheme.colors.textTertiary
                    text: rowItem.meta
                }
                VelkButton {
                    id: viewAll
                    objectName: "viewAll"
                    visible: root.canViewAll && pageModel.showPlaces && !rowItem.folderSection
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    tone: "ghost"
                    compact: true
                    text: qsTr("View all")
                    iconText: VelkIcons.chevronRight
                    onClicked: root.viewAll()
                }
            }
            Row {
                x: pageModel.pad
                spacing: rowItem.spacing
                Repeater {
                    model: rowItem.kind === "title" ? 0 : rowItem.count
                    // The tiles of the grid rise into place, one after another, when the page
                    // comes in; tiles made later (scrolled to, or after a change) just show.
                    Item {
                        id: tile
                        required property int index
                        readonly property int itemIndex: rowItem.start + tile.index
                        width: rowItem.tileWidth
                        height: rowItem.asRow ? rowItem.rowHeight : pageModel.fileTileHeight(rowItem.folders)
                        VelkReveal {
                            anchors.fill: parent
                            index: pageModel.gridIndex(tile.itemIndex)
                            animate: root.revealing && !rowItem.asRow
                            VelkFileItem {
                                id: fileItem
                                page: pageModel
                                itemIndex: tile.itemIndex
                                asRow: rowItem.asRow
                                wide: pageModel.wide
                                width: tile.width
                                height: tile.height
                                onOpen: function (entry) { root.open(entry) }
                                onPressedItem: keys.forceActiveFocus()
                                onMenuAsked: function (at) { root.actions.itemMenu(fileItem.path, root.hostPoint(fileItem, at)) }
                                onMenuAnchored: function (anchor) { root.actions.itemMenu(fileItem.path, anchor) }
                            }
                        }
                    }
                }
            }
        }
    }

    // Files dropped on the page land in its folder (on pages without one, copies land in the
    // received folder); those that landed here are selected.
    VelkDropGlow {
        id: pageDrop
        objectName: "pageDrop"
        anchors.fill: parent
        radius: 14
        folder: root.folder !== "" ? root.folder : pageModel.target()
        acceptsOwn: root.folder !== ""
        takesMoves: root.folder !== ""
        active: root.active && root.visible
        onLanded: function (created) { pageModel.landed(created) }
    }

    VelkBandBox {
        visible: area.banding
        x: Math.min(area.start.x, area.current.x)
        y: Math.min(area.start.y - list.contentY, area.current.y)
        width: Math.abs(area.current.x - area.start.x)
        height: Math.abs(area.current.y - (area.start.y - list.contentY))
    }

    // The scroll position as a thin bar at the right edge.
    Rectangle {
        visible: list.contentHeight > list.height
        anchors.right: parent.right
        anchors.rightMargin: 3
        width: 4
        radius: 2
        color: Qt.alpha(VelkTheme.colors.text, 0.25)
        height: Math.max(24, list.height * list.height / Math.max(1, list.contentHeight))
        y: (list.contentY - list.originY) / Math.max(1, list.contentHeight - list.height) * (list.height - height)
    }

    // Holds the keyboard for the items: arrows step, letters pick by name. It comes after the
    // page's own controls in the Tab order.
    Item {
        id: keys
        objectName: "filesKeys"
        focus: true
        activeFocusOnTab: true
        Accessible.role: Accessible.List
        Accessible.name: pageModel.title
    }
}
