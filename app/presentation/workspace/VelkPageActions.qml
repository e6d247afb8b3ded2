import QtQuick
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// What a file page does when the user asks for a menu or picks a command: the menus of an
// item, of a selection, of a place and of the empty page, the actions of one file, and the
// commands they share, each run on the right paths.
QtObject {
    id: actions

    required property VelkWorkspacePage page
    // Opens a folder the way the page's own double click does.
    signal openFolder(string path)
    // Opens the paths: folders navigate, files open in their viewer.
    signal openPaths(var paths)
    // The page's own steps that ask for a name first, and paste into the page's folder.
    signal rename(string path)
    signal newFolder()
    signal paste(bool move)
    // Asks the user for files to copy into the page's folder.
    signal addFiles()
    // Asked of whoever shows the page: send files to a device, open a text file in the code
    // editor. Their menu entries show only when `canSend` and `canEdit` say someone does.
    signal sendFiles(var paths)
    signal editFile(string path)
    property bool canSend: false
    property bool canEdit: false
    readonly property var ops: VelkWorkspace.ops

    // The sheets are named by file, so their types (and all they use) load when one first
    // opens, not with every files page before the window's first frame.
    property var sheets: ({})
    function sheet(file) {
        if (!actions.sheets[file])
            actions.sheets[file] = Qt.createComponent(file)
        return actions.sheets[file]
    }

    function menu(entries, options) {
        const host = VelkOverlays.host
        if (!host)
            return Promise.resolve(null)
        return actions.menuOn(host, entries, options)
    }
    function menuOn(host, entries, options) { return host.openMenu(entries, options) }
    function sheetOn(host, component, options) { return host.openSheet(component, options) }
    function shareOn(host, paths) { return host.share(paths) }
    // A menu opens at a point, or under a rectangle (an item's options button).
    function where(at) {
        if (at === undefined || at === null)
            return {}
        return at.width !== undefined ? { anchor: at } : { at: at }
    }

    // A secondary click on an item: an unselected item becomes the only one selected first.
    function itemMenu(path, at) {
        const index = actions.page.indexOf(path)
        if (index < 0)
            return
        if (!actions.page.isSelected(path))
            actions.page.selectOnly(path)
        const picked = actions.page.picked()
        const options = actions.where(at)
        if (picked.length > 1) {
            options.title = qsTr("%1 items").arg(picked.length)
            actions.menu(VelkFileMenus.selectionMenu(), options).then(command => actions.run(command, picked))
            return
        }
        const entry = actions.page.entry(index)
        if (!entry.folder) {
            actions.fileMenu(path, at)
            return
        }
        options.title = entry.name
        options.subtitle = qsTr("Folder")
        actions.menu(VelkFileMenus.folderMenu(), options).then(command => actions.run(command, [path]))
    }

    function fileMenu(path, at) {
        const index = actions.page.indexOf(path)
        const entry = index >= 0 ? actions.page.entry(index) : ({ name: path.substring(path.lastIndexOf("/") + 1) })
        const given = {
            open: true,
            copy: true,
            duplicate: true,
            trash: true,
            favorite: true,
            isFavorite: VelkFavorites.contains(path),
            select: true,
            send: actions.canSend,
            edit: actions.canEdit,
        }
        const typeLine = entry.typeLine !== undefined ? entry.typeLine : VelkFileMenus.typeLabel(path)
        const host = VelkOverlays.host
        if (host && !actions.desktopOn(host)) {
            actions.sheetOn(host, actions.sheet("VelkFileActionsSheet.qml"), {
                props: { path: path, name: entry.name, typeLine: typeLine, given: given },
            }).then(action => actions.fileAction(action, path))
            return
        }
        const options = actions.where(at)
        options.title = entry.name
        options.subtitle = typeLine
        actions.menu(VelkFileMenus.fileActions(path, given), options).then(action => actions.fileAction(action, path))
    }
    function desktopOn(host) { return host.desktop }

    // The empty part of the page; "Paste" is offered once the clipboard has been read.
    function pageMenu(at) {
        const page = actions.page
        VelkPageCommands.readPasteboard(canPaste => {
            if (!page.active)
                return
            const hasFolder = page.folder !== ""
            const entries = VelkFileMenus.backgroundMenu(page.view === 0 && page.collection === "", canPaste, hasFolder,
                                                         VelkWorkspace.grid, VelkWorkspace.newest)
            actions.menu(entries, actions.where(at)).then(command => actions.run(command, hasFolder ? [page.folder] : []))
        })
    }

    function placeMenu(place, at) {
        const options = actions.where(at)
        options.title = place.name
        actions.menu(VelkFileMenus.placeMenu(), options).then(command => {
            if (command === "open")
                actions.openFolder(place.path)
            else if (command)
                VelkPageCommands.ensureReceived(place.path, () => actions.run(command, [place.path]))
        })
    }

    function run(command, paths) {
        if (command === null || command === undefined)
            return
        switch (command) {
        case "open":
            actions.openPaths(paths)
            break
        case "copy":
            actions.ops.copyToPasteboard(paths)
            break
        case "duplicate":
            actions.ops.duplicate(paths, created => actions.page.landed(created))
            break
        case "rename":
            if (paths.length === 1)
                actions.rename(paths[0])
            break
        case "copyTo":
        case "moveTo":
            actions.transfer(paths, command === "moveTo")
            break
        case "trash":
            actions.ops.trash(paths)
            break
        case "newFolder":
            actions.newFolder()
            break
        case "paste":
            actions.paste(false)
            break
        case "addFiles":
            actions.addFiles()
            break
        case "copyPath":
            VelkPageCommands.copyPath(paths)
            break
        case "favorite":
            VelkPageCommands.addToFavorites(paths)
            break
        case "info":
            if (paths.length > 0)
                actions.details(paths[0])
            break
        case "reveal":
            VelkPageCommands.reveal(paths)
            break
        case "selectAll":
            actions.page.selectAll()
            break
        case "grid":
        case "list":
            VelkWorkspace.setGrid(command === "grid")
            break
        case "newest":
        case "byName":
            VelkWorkspace.setNewest(command === "newest")
            break
        case "refresh":
            VelkWorkspace.startRefresh()
            break
        }
    }

    function fileAction(action, path) {
        if (action === null || action === undefined)
            return
        switch (action) {
        case "open":
            actions.openPaths([path])
            break
        case "pasteboard":
            actions.ops.copyToPasteboard([path])
            break
        case "duplicate":
            actions.ops.duplicate([path], created => actions.page.landed(created))
            break
        case "rename":
            actions.rename(path)
            break
        case "copy":
        case "move":
            actions.transfer([path], action === "move")
            break
        case "trash":
            actions.ops.trash([path])
            break
        case "copyPath":
            VelkPageCommands.copyPath([path])
            break
        case "openWith":
            VelkPageCommands.openWith(path)
            break
        case "details":
            actions.details(path)
            break
        case "send":
            actions.sendFiles([path])
            break
        case "edit":
            actions.editFile(path)
            break
        case "share":
            if (VelkOverlays.host)
                actions.shareOn(VelkOverlays.host, [path])
            break
        case "favorite":
            VelkFavorites.toggle(path)
            break
        case "wallpaper":
            VelkPageCommands.setWallpaper(path)
            break
        case "select":
            VelkWorkspace.selecting = true
            actions.page.selectOnly(path)
            break
        case "reveal":
            VelkPageCommands.reveal([path])
            break
        }
    }

    function details(path) {
        const host = VelkOverlays.host
        if (host)
            actions.sheetOn(host, actions.sheet("VelkFileDetailsSheet.qml"), { props: { path: path, root: VelkWorkspace.home } })
    }

    // Asks where to move or copy `paths`, then does it; the selection is cleared.
    function transfer(paths, move) {
        actions.pickFolder(paths, move).then(folder => {
            if (typeof folder !== "string" || folder === "")
                return
            actions.ops.copyInto(paths, folder, move)
            VelkWorkspace.clearSelection()
        })
    }

    // Asks where to move or copy `paths`; the promise settles with the folder, or null.
    function pickFolder(paths, move) {
        const host = VelkOverlays.host
        if (!host || paths.length === 0)
            return Promise.resolve(null)
        return actions.sheetOn(host, actions.sheet("VelkFolderPickerSheet.qml"), {
            props: { root: VelkWorkspace.home, source: paths[0], move: move },
        })
    }
}
