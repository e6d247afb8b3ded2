import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace
import Parvolan.Viewers

// The file commands of the viewer, for the file on screen: its menu, and what the menu, the
// info sheet and the keys ask for (rename, move or copy to a folder, the Trash, copy, share,
// send, save another device's file here). Each command is for the file shown when it was asked,
// even when the viewer pages on before the person answers.
Item {
    id: commands

    // The FileViewerScreen, handed over untyped: the linter does not know its functions.
    required property var screen
    required property VelkViewerFrame frame
    readonly property alias model: actionsModel

    // The file's actions as a menu at `at` (in the screen's coordinates): the same menu the
    // files page gives the file, less what only a page of files does (open, select). Another
    // device's file has no menu of its own and opens the info sheet instead.
    function showActions(at) {
        const overlays = VelkOverlays.host
        if (!commands.screen.local || !overlays) {
            commands.screen.openInfo()
            return
        }
        const path = commands.frame.path
        const canSend = typeof commands.screen.sendWith === "function"
        const entries = VelkFileMenus.fileActions(path, {
            copy: true,
            favorite: true,
            isFavorite: VelkFavorites.contains(path),
            send: canSend,
            inViewer: true,
        })
        const point = commands.screen.mapToItem(overlays, at.x, at.y)
        const options = { at: point, title: VelkViewerTexts.baseName(path), subtitle: VelkFileMenus.typeLabel(path) }
        commands.menuOn(overlays, entries, options).then(choice => {
            // The menu was made for the file then on screen: its command is for that file.
            if (!commands.screen.closing)
                commands.run(choice, path)
        })
    }
    // What a row of the file's menu asks, for `path`.
    function run(choice, path) {
        switch (choice) {
        case "openWith":
            actionsModel.openWith(path)
            break
        case "pasteboard":
            commands.copyFile(path)
            break
        case "copyPath":
            VelkPageCommands.copyPath([path])
            break
        case "rename":
            commands.askRename(path)
            break
        case "copy":
        case "move":
            commands.askTransfer(choice === "move", path)
            break
        case "send":
            if (typeof commands.screen.sendWith === "function")
                commands.screen.sendWith([path])
            break
        case "share":
            commands.share(path)
            break
        case "favorite":
            VelkFavorites.toggle(path)
            break
        case "wallpaper":
            VelkPageCommands.setWallpaper(path)
            break
        case "details":
            commands.screen.openInfo()
            break
        case "reveal":
            VelkPageCommands.reveal([path])
            break
        case "trash":
            commands.askTrash(path)
            break
        }
    }
    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function menuOn(overlays, entries, options) { return overlays.openMenu(entries, options) }
    function nameOn(overlays, title, value) { return overlays.askName(title, value) }
    function confirmOn(overlays, options) { return overlays.confirm(options) }
    function shareOn(overlays, paths) { return overlays.share(paths) }
    function sheetOn(overlays, content, options) { return overlays.openSheet(content, options) }

    function askRename(forPath) {
        const overlays = VelkOverlays.host
        const path = forPath || commands.frame.path
        if (!overlays || !commands.screen.local)
            return
        commands.nameOn(overlays, "Rename file", VelkViewerTexts.baseName(path)).then(name => {
            if (typeof name === "string" && name !== "" && !commands.screen.closing)
                actionsModel.rename(path, name)
        })
    }
    function askTrash(forPath) {
        const overlays = VelkOverlays.host
        const path = forPath || commands.frame.path
        if (!overlays || !commands.screen.local)
            return
        commands.confirmOn(overlays, {
            title: "Move to Trash?",
            message: VelkViewerTexts.baseName(path) + " stays in the Trash, so you can restore it later.",
            confirmLabel: "Move",
            iconText: VelkIcons.deleteIcon,
        }).then(yes => {
            if (!yes || commands.screen.closing)
                return
            if (commands.screen.trashWith)
                commands.screen.trashWith(path, gone => {
                    if (gone)
                        commands.screen.changed({ change: "deleted", path: path })
                })
            else
                actionsModel.trash(path)
        })
    }
    readonly property Component folderPicker: Component { VelkFolderPickerSheet {} }
    // "Copy to" or "Move to": a folder of the storage root, then the copy or move.
    function askTransfer(move, forPath) {
        const overlays = VelkOverlays.host
        const path = forPath || commands.frame.path
        if (!overlays || !commands.screen.local)
            return
        commands.sheetOn(overlays, commands.folderPicker, {
            props: { root: actionsModel.storageRoot(), source: path, move: move },
        }).then(folder => {
            if (typeof folder === "string" && folder !== "" && !commands.screen.closing)
                actionsModel.transfer(path, folder, move)
        })
    }
    function copyFile(forPath) {
        if (commands.screen.local)
            actionsModel.copyFile(forPath || commands.frame.path)
    }
    // Ctrl+C copies the text selected on the page, or else the file.
    function copy() {
        const page = commands.screen.currentPage()
        if (page && typeof page.copySelection === "function" && page.copySelection())
            return
        commands.copyFile()
    }
    function share(forPath) {
        const overlays = VelkOverlays.host
        if (overlays)
            commands.shareOn(overlays, [forPath || commands.frame.path])
    }
    // Another device's file: its copy here saved on this computer, where the person picks.
    function saveCopy() {
        const origin = commands.screen.shownOrigin
        if (typeof origin.save === "function")
            origin.save()
    }

    VelkViewerActions {
        id: actionsModel
        onDone: function (result) {
            if (result.change === "renamed" || result.change === "deleted")
                VelkToasts.show(result.change === "renamed" ? "Renamed" : "Moved to Trash", VelkToasts.Success)
            commands.screen.changed(result)
        }
        onTransferred: function (message) { VelkToasts.show(message, VelkToasts.Success) }
        onFailed: function (message) { VelkToasts.show(message, VelkToasts.Danger) }
        onCopied: function (name) { VelkToasts.show("Copied " + name, VelkToasts.Neutral, 2600, VelkIcons.contentCopy) }
    }
}
