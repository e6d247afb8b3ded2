import QtQuick
import QtQuick.Dialogs
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices
import Parvolan.Live
import Parvolan.Remote
import Parvolan.Workspace
import Parvolan.ContentSearch

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// One folder of a connected device: its heading with the path bar, the device's storage at its
// root, its search and collections, and its folders and files as tiles or rows. Opening a folder
// pushes its own page; the curtain covers the page while the device's link is in trouble and
// reloads it when the link is back.
Item {
    id: page

    property string fingerprint: ""
    property string path: "/"
    // Pushes the page of a folder of the device; goes back to one on the path.
    signal openFolder(string path, string name)
    signal goTo(string path)
    signal leave()
    // A file of the device shows in the window's viewer from `path`: a video's stream, or a
    // private copy of a picture or PDF; `origin` holds the size and time the device gave for it,
    // `stream` for a stream, and for a copy `save`, which saves that copy on this computer.
    signal openStream(string path, var origin)
    // "Free up space" of the device was asked for.
    signal openSpace()

    // Reads the folder and the device's storage again (after its space was cleaned).
    function refresh() { folder.refresh() }

    // The hero tags of the device's pictures, kept apart from this computer's and from another
    // device's by the device's fingerprint: a folder's art on its tile and in its page's heading,
    // the faces of its peek, and its items' pictures by section.
    readonly property string heroScope: "peer:" + page.fingerprint
    function artTag(path) { return "remote-folder:" + page.fingerprint + ":" + path }
    function tileTag(section, path) { return "remote:" + page.fingerprint + ":" + page.path + ":" + section + ":" + path }
    // What the tab's arrival needs of one folder of the device (see VelkFolderArrival.placeHere).
    function heroPlaceOf(path) {
        return { key: page.heroScope + "|" + path, scope: page.heroScope, faces: "pv-peek:" + page.heroScope + "|" + path + "|",
                 art: page.artTag(path), heading: "remote-heading:" + page.fingerprint + ":" + path,
                 tiles: "remote:" + page.fingerprint + ":" + path + ":files:" }
    }
    // Tiles rise into place one after another when the folder first shows, but not on a page
    // whose tiles the faces of its folder's peek fly onto: those are there at once.
    property bool arrivedWithFaces: false
    property bool revealing: !page.arrivedWithFaces
    Timer {
        // Long enough for the first screen's tiles; later ones (scrolled to, or after a change)
        // just show.
        interval: 1000
        running: page.revealing && folder.items.length > 0
        onTriggered: page.revealing = false
    }
    // The picture of the file opened last from its tile or row: it flies into the viewer once the
    // file shows there (a stream or a copy arrives a moment later).
    property var openedHero: ({ path: "", tag: "" })
    function withHero(origin) {
        const shown = Object.assign({}, origin)
        if (page.openedHero.path !== "" && page.openedHero.path === origin.path)
            shown.hero = page.openedHero.tag
        page.openedHero = { path: "", tag: "" }
        return shown
    }

    // The sections on show ({ key, title, count, items }), their rows and what is selected,
    // fed from the folder's items.
    VelkRemoteRows {
        id: rows
        folder: folder
        width: page.rowWidth
    }
    readonly property var chosen: rows.chosen
    readonly property var sections: rows.sections
    readonly property real rowWidth: scroller.width - 56

    // The item a tile shows; a tile whose row is being laid out anew shows nothing for a moment.
    readonly property var noItem: ({ path: "", name: "", folder: false, size: "", when: "", line: "", kind: "",
                                     kindLabel: "", thumb: "", section: "" })
    function entryOf(items, index) { return index < items.length ? items[index] : page.noItem }

    objectName: "remotePage:" + page.path
    focus: true

    VelkDeviceLinkFacts {
        id: linkFacts
        fingerprint: page.fingerprint
    }

    VelkRemoteFolder {
        id: folder
        fingerprint: page.fingerprint
        path: page.path
        onStreamOpened: function (path, origin) {
            const shown = page.withHero(origin)
            shown.stream = true
            // Nothing of a stream lies here: saving it fetches the file from the device whole.
            const onDevice = origin.path
            shown.save = () => page.download([onDevice])
            page.openStream(path, shown)
        }
        onCopyOpened: function (path, origin) {
            const shown = page.withHero(origin)
            shown.save = () => page.saveCopy(path)
            page.openStream(path, shown)
        }
    }

    // The overlay host's calls, through untyped parameters: the host is only an Item to QML's types.
    function askNameOn(host, title, value) { return host.askName(title, value) }
    function confirmOn(host, options) { return host.confirm(options) }
    function menuOn(host, entries, options) { return host.openMenu(entries, options) }
    function sheetOn(host, component, options) { return host.openSheet(component, options) }
    function joined(first, second, third) { return first.concat(second, third) }

    readonly property Component infoSheet: Component { VelkRemoteInfoSheet {} }
    readonly property Component trashSheet: Component { VelkRemoteTrashSheet {} }
    readonly property Component pickerSheet: Component { VelkFolderPickerSheet {} }
    readonly property Component uploadAction: Component {
        VelkButton {
            compact: true
            tone: "secondary"
            text: qsTr("Upload files")
            actionable: !folder.busy && !folder.sending
            onClicked: page.pickAndUpload()
        }
    }
    readonly property Component chooser: Component {
        FileDialog {
            title: qsTr("Upload to %1").arg(folder.title)
            fileMode: FileDialog.OpenFiles
        }
    }

    function info(item) {
        const host = VelkOverlays.host
        if (!host)
            return
        page.sheetOn(host, page.infoSheet, { props: { folder: folder, path: item.path } })
    }
    function restoreFromTrash() {
        const host = VelkOverlays.host
        if (!host || !folder.editable)
            return
        page.sheetOn(host, page.trashSheet, { props: { folder: folder } }).then(id => {
            if (typeof id === "string" && id !== "")
                folder.restore(id)
        })
    }
    // Asks where the items go, inside the storage root, starting at the folder chosen last.
    function download(paths) {
        if (paths.length === 0)
            return
        folder.chooseDownloadFolder((root, start) => {
            const host = VelkOverlays.host
            if (!host)
                return
            page.sheetOn(host, page.pickerSheet, {
                props: { root: root, start: start, title: qsTr("Download to"), action: qsTr("Save here") },
            }).then(chosen => {
                if (typeof chosen === "string" && chosen !== "")
                    folder.downloadTo(paths, chosen)
            })
        })
    }
    // Saves the viewer's copy of a file of the device into a folder the user picks here.
    function saveCopy(copy) {
        folder.chooseDownloadFolder((root, start) => {
            const host = VelkOverlays.host
            if (!host)
                return
            page.sheetOn(host, page.pickerSheet, {
                props: { root: root, start: start, title: qsTr("Download to"), action: qsTr("Save here") },
            }).then(chosen => {
                if (typeof chosen === "string" && chosen !== "")
                    folder.saveCopy(copy, chosen)
            })
        })
    }
    // The desktop's own file chooser, several files at once; what it answers is uploaded here.
    function pickAndUpload() {
        if (!folder.canAdd || folder.busy || folder.sending)
            return
        const dialog = page.chooser.createObject(page)
        dialog.accepted.connect(() => {
            folder.upload(dialog.selectedFiles)
            dialog.destroy()
        })
        dialog.rejected.connect(() => dialog.destroy())
        dialog.open()
    }
    function dragOut(item) {
        const paths = rows.isSelected(item.path) ? page.chosen : [item.path]
        folder.dragOut(paths)
    }
    function clearOrGoBack() {
        if (search.text !== "" || search.input.activeFocus) {
            search.text = ""
            page.forceActiveFocus()
        } else if (page.chosen.length > 0) {
            rows.clear()
        } else if (page.path !== "/") {
            page.goTo(folder.parentOf(page.path))
        }
    }

    function select(path, modifiers) {
        page.forceActiveFocus()
        rows.click(path, modifiers)
    }
    // A song among several chosen plays with the chosen ones as its queue.
    function open(item) {
        if (item.folder)
            folder.readAhead(item.path, () => {
                rows.clear()
                page.openFolder(item.path, item.name)
            })
        else if (item.kind === "audio" && rows.isSelected(item.path) && page.chosen.length > 1)
            folder.playSongs(item.path, page.chosen)
        else {
            page.openedHero = { path: item.path, tag: page.tileTag(item.section, item.path) }
            folder.openFile(item.path)
        }
    }
    function rename(item) {
        const host = VelkOverlays.host
        if (!host || !folder.editable)
            return
        page.askNameOn(host, item.folder ? qsTr("Rename folder") : qsTr("Rename file"), item.name).then(name => {
            if (typeof name === "string" && name.trim() !== "" && name.trim() !== item.name) {
                rows.clear()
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
                rows.clear()
                folder.trash(paths)
            }
        })
    }
    function itemMenu(item, at) {
        const host = VelkOverlays.host
        if (!host)
            return
        if (!rows.isSelected(item.path))
            page.select(item.path, 0)
        const items = page.chosen.length > 0 ? page.chosen : [item.path]
        const many = items.length > 1
        const entries = []
        if (!many)
            entries.push({ value: "open", label: qsTr("Open"), icon: item.folder ? VelkIcons.folder : VelkIcons.openInNew, shortcut: "Enter" })
        entries.push({ value: "download", label: many ? qsTr("Download %1 items to this computer").arg(items.length) : qsTr("Download to this computer"), icon: VelkIcons.download })
        entries.push({ value: "copy", label: qsTr("Copy"), icon: VelkIcons.contentCopy, shortcut: "Ctrl+C", dividerAbove: true })
        if (!many)
            entries.push({ value: "path", label: qsTr("Copy Path"), icon: VelkIcons.link })
        if (!many && folder.editable)
            entries.push({ value: "rename", label: qsTr("Rename"), icon: VelkIcons.edit, shortcut: "F2", dividerAbove: true })
        if (!many)
            entries.push({ value: "info", label: qsTr("Get Info"), icon: VelkIcons.info, shortcut: "Ctrl+I", dividerAbove: true })
        if (folder.editable)
            entries.push({ value: "trash", label: qsTr("Move to Trash"), icon: VelkIcons.deleteIcon, destructive: true, shortcut: "Delete", dividerAbove: true })
        // At a point, or under the options button's rectangle.
        const options = at.width !== undefined ? { anchor: at } : { at: at }
        options.title = many ? qsTr("%1 items").arg(items.length) : item.name
        page.menuOn(host, entries, options).then(choice => {
            if (choice === "open") page.open(item)
            else if (choice === "download") page.download(items)
            else if (choice === "copy") folder.copy(items)
            else if (choice === "path") folder.copyPath(item.path)
            else if (choice === "rename") page.rename(item)
            else if (choice === "info") page.info(item)
            else if (choice === "trash") page.trash(items)
        })
    }
    // The Menu key: the menu of the first chosen item, at its tile when it is on screen.
    function menuOfChosen() {
        const items = folder.items
        let first = undefined
        for (let i = 0; i < items.length && !first; ++i)
            first = items[i].path === page.chosen[0] ? items[i] : undefined
        if (!first || !VelkOverlays.host)
            return
        const tile = page.tileOf(scroller.contentItem, first)
        const at = tile ? tile.mapToItem(VelkOverlays.host, Math.min(tile.width / 2, 40), Math.min(tile.height / 2, 40))
                        : page.mapToItem(VelkOverlays.host, page.width / 2, page.height / 3)
        page.itemMenu(first, at)
    }
    function tileOf(under, item) {
        const children = under.children || []
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.objectName === "remoteItem:" + item.section + ":" + item.name && child.visible)
                return child
            const found = page.tileOf(child, item)
            if (found)
                return found
        }
        return null
    }
    function pageMenu(at) {
        const host = VelkOverlays.host
        if (!host || !folder.connected)
            return
        rows.clear()
        const restore = folder.editable
            ? [{ value: "restore", label: qsTr("Recently Deleted…"), icon: VelkIcons.deleteIcon, dividerAbove: true }] : []
        const entries = page.joined([
            { value: "folder", label: qsTr("New Folder"), icon: VelkIcons.add, shortcut: "Shift+Ctrl+N", enabled: folder.canAdd },
            { value: "upload", label: qsTr("Upload Files…"), icon: VelkIcons.upload, enabled: folder.canAdd },
            { value: "paste", label: qsTr("Paste"), icon: VelkIcons.contentPaste, shortcut: "Ctrl+V", enabled: folder.canAdd && !folder.busy },
            { value: "refresh", label: qsTr("Refresh"), icon: VelkIcons.sync, shortcut: "Ctrl+R", dividerAbove: true },
        ], restore, [
            { value: "grid", label: qsTr("View as Grid"), checked: folder.grid, dividerAbove: true },
            { value: "list", label: qsTr("View as List"), checked: !folder.grid },
            { value: "newest", label: qsTr("Newest first"), checked: folder.newest, dividerAbove: true },
            { value: "name", label: qsTr("Name A to Z"), checked: !folder.newest },
        ])
        page.menuOn(host, entries, { at: at, title: folder.title }).then(choice => {
            if (choice === "folder") page.newFolder()
            else if (choice === "upload") page.pickAndUpload()
            else if (choice === "paste") folder.paste(false)
            else if (choice === "refresh") folder.refresh()
            else if (choice === "restore") page.restoreFromTrash()
            else if (choice === "grid" || choice === "list") folder.setGrid(choice === "grid")
            else if (choice === "newest" || choice === "name") folder.setNewest(choice === "newest")
        })
    }

    Keys.onPressed: function (event) {
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        const one = page.chosen.length === 1 ? folder.items.find(item => item.path === page.chosen[0]) : undefined
        if (ctrl && event.key === Qt.Key_I && one) page.info(one)
        else if (ctrl && event.key === Qt.Key_F) { search.input.forceActiveFocus(); search.input.selectAll() }
        else if (event.key === Qt.Key_Space && one && !one.folder) page.open(one)
        else if (ctrl && event.key === Qt.Key_C && page.chosen.length > 0) folder.copy(page.chosen)
        else if (ctrl && event.key === Qt.Key_V && !event.isAutoRepeat) folder.paste((event.modifiers & Qt.AltModifier) !== 0)
        else if (ctrl && event.key === Qt.Key_A) rows.selectAll()
        else if (ctrl && event.key === Qt.Key_R) folder.refresh()
        else if (ctrl && (event.modifiers & Qt.ShiftModifier) && event.key === Qt.Key_N) page.newFolder()
        else if (ctrl && (event.key === Qt.Key_O || event.key === Qt.Key_Down) && page.chosen.length > 0)
            page.open(folder.items.find(item => item.path === page.chosen[0]))
        else if (ctrl && (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete)) page.trash(page.chosen)
        // The desktop's file-manager keys: Return opens, F2 renames, Delete moves to the Trash.
        else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                 && (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
                 && page.chosen.length > 0) {
            const first = folder.items.find(item => item.path === page.chosen[0])
            if (first && !event.isAutoRepeat)
                page.open(first)
        }
        else if (event.key === Qt.Key_F2 && event.modifiers === Qt.NoModifier && one) page.rename(one)
        else if (event.key === Qt.Key_Delete && event.modifiers === Qt.NoModifier && !event.isAutoRepeat
                 && page.chosen.length > 0)
            page.trash(page.chosen)
        else if (event.key === Qt.Key_Escape) page.clearOrGoBack()
        else if ((event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) && page.chosen.length > 0)
            page.menuOfChosen()
        else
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
            // Files dragged out of a device's page are fetched only when a drop takes them:
            // dropped back here they would come from the device and go back to it as copies.
            readonly property string promisedFiles: "application/x-parvolan-promised-files"
            onEntered: function (event) {
                if (event.formats.indexOf(drop.promisedFiles) >= 0)
                    event.accepted = false
            }
            onDropped: function (event) {
                if (event.hasUrls && event.formats.indexOf(drop.promisedFiles) < 0) {
                    folder.upload(event.urls)
                    event.acceptProposedAction()
                }
            }
        }

        // Over the items while a drop would upload here.
        VelkRemoteDropVeil {
            anchors.fill: parent
            z: 2
            visible: drop.containsDrag
            name: folder.title
        }

        ListView {
            id: scroller
            objectName: "remoteItems"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Only the rows on screen (and a little around) exist: a folder of thousands of files
            // opens at once, and only the tiles in sight ask the device for their pictures.
            reuseItems: true
            cacheBuffer: 400
            model: rows
            // The heading grows after the first layout (the path bar and the storage fill in), and
            // a list view keeps its contentY when its header grows, which pushes the heading off
            // the top. A view that was at the top stays there.
            property bool atTop: true
            onContentYChanged: scroller.atTop = scroller.contentY <= scroller.originY + 0.5
            onOriginYChanged: if (scroller.atTop) scroller.contentY = scroller.originY
            // Holds the heading's place; the heading itself stays among the page's own items, where
            // the page's keys and functions reach its search field.
            header: Item {
                width: scroller.width
                height: column.height + 18
            }
            // The device's files found by what they hold, under the names when the whole device
            // is searched.
            footer: Column {
                width: scroller.width
                VelkInsideBlock {
                    objectName: "remoteFoundInside"
                    width: parent.width
                    device: folder.fingerprint
                    query: folder.searchAll ? folder.query : ""
                    onOpenHit: function (path) {
                        page.openedHero = { path: "", tag: "" }
                        folder.openFile(path)
                    }
                }
                Item {
                    width: 1
                    height: 120
                }
            }

            // A list view keeps the items declared in it above its content: these two go into the
            // content, which scrolls. A click beside the tiles clears the selection; the right
            // button asks for the page's menu.
            MouseArea {
                parent: scroller.contentItem
                z: -1
                y: scroller.originY
                width: scroller.width
                height: Math.max(scroller.height, scroller.contentHeight)
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: function (event) {
                    page.forceActiveFocus()
                    if (event.button === Qt.RightButton)
                        page.pageMenu(mapToItem(VelkOverlays.host, event.x, event.y))
                    else
                        rows.clear()
                }
            }

            Column {
                id: column
                parent: scroller.contentItem
                x: 28
                y: scroller.headerItem ? scroller.headerItem.y : 0
                width: scroller.width - 56
                spacing: 18
                topPadding: 20

                // The heading: the device or folder, the path bar and the link's words.
                Row {
                    id: heading
                    // At the device's root, once its link tells what it is, the device is drawn
                    // as itself and its ability tray sits beside the title.
                    readonly property bool drawn: page.path === "/" && linkFacts.known
                    // Not narrow before the page has its width: what flies in lands at the size it keeps.
                    readonly property bool narrow: page.width > 0 && page.width < 600
                    readonly property string kind: linkFacts.computer ? "computer" : "phone"
                    readonly property real heroHeight: heading.narrow ? 132 : heading.kind === "computer" ? 150 : 248
                    // A narrow window draws the glyph, the art and the title smaller.
                    readonly property real glyphSize: heading.narrow ? 52 : page.path === "/" ? 64 : 68
                    spacing: heading.drawn ? (heading.narrow ? 16 : 28) : heading.narrow ? 12 : 20
                    width: parent.width
                    Item {
                        id: face
                        width: heading.drawn ? heading.heroHeight * VelkLiveShapes.aspectOf(heading.kind, folder.title) : heading.glyphSize
                        height: heading.drawn ? heading.heroHeight : heading.glyphSize
                        VelkRemoteDeviceGlyph {
                            visible: page.path === "/" && !linkFacts.known
                            anchors.centerIn: parent
                            size: heading.glyphSize
                        }
                        VelkDeviceHero {
                            objectName: "remoteDeviceFace"
                            visible: heading.drawn
                            anchors.fill: parent
                            fingerprint: page.fingerprint
                            name: folder.title
                            kind: heading.kind
                        }
                        VelkFolderArt {
                            id: headingArt
                            visible: page.path !== "/"
                            anchors.centerIn: parent
                            size: heading.glyphSize
                            tint: "#FFDE8C"
                            // Where the art of the folder's tile or row lands when the folder opens.
                            readonly property VelkHeroTag hero: VelkHeroTag {
                                tag: page.path !== "/" ? page.heroPlaceOf(page.path).heading : ""
                                item: headingArt
                            }
                        }
                    }
                    Column {
                        width: parent.width - face.width - heading.spacing
                        spacing: 4
                        VelkText {
                            objectName: "remoteTitle"
                            width: parent.width
                            role: "display"
                            size: heading.narrow ? 26 : 32
                            weight: Font.DemiBold
                            font.letterSpacing: -1.3
                            lineHeight: 1.12
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            text: folder.title
                            Accessible.role: Accessible.Heading
                            // A heading's text is not its name to assistive tools unless given.
                            Accessible.name: folder.title
                        }
                        // The way down from the device to this folder; a deep path scrolls
                        // sideways and keeps its end, the folder shown, in sight.
                        Flickable {
                            id: pathBar
                            objectName: "remotePathBar"
                            visible: page.path !== "/"
                            x: -6
                            width: Math.min(parent.width + 6, steps.width)
                            height: steps.height
                            contentWidth: steps.width
                            contentHeight: steps.height
                            flickableDirection: Flickable.HorizontalFlick
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            onContentWidthChanged: pathBar.contentX = Math.max(0, pathBar.contentWidth - pathBar.width)
                            onWidthChanged: pathBar.contentX = Math.max(0, pathBar.contentWidth - pathBar.width)
                            Row {
                                id: steps
                                spacing: 0
                                Repeater {
                                    model: folder.steps
                                    delegate: Row {
                                        id: step
                                        required property var modelData
                                        required property int index
                                        readonly property bool current: step.index === folder.steps.length - 1
                                        spacing: 0
                                        VelkIcon {
                                            visible: step.index > 0
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: VelkIcons.chevronRight
                                            size: 15
                                            color: VelkTheme.colors.textTertiary
                                        }
                                        Rectangle {
                                            objectName: "remotePathStep"
                                            width: stepLabel.implicitWidth + 12
                                            height: stepLabel.implicitHeight + 8
                                            radius: 10
                                            color: stepMouse.pressed ? Qt.alpha(VelkTheme.colors.text, 0.10)
                                                 : stepMouse.containsMouse ? Qt.alpha(VelkTheme.colors.text, 0.05) : "transparent"
                                            Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
                                            Accessible.role: Accessible.Button
                                            Accessible.name: step.modelData.label
                                            Accessible.onPressAction: if (!step.current) page.goTo(step.modelData.path)
                                            VelkText {
                                                id: stepLabel
                                                anchors.centerIn: parent
                                                role: "label"
                                                size: 13
                                                textFormat: Text.PlainText
                                                text: step.modelData.label
                                            }
                                            MouseArea {
                                                id: stepMouse
                                                anchors.fill: parent
                                                enabled: !step.current
                                                hoverEnabled: true
                                                cursorShape: Qt.PointingHandCursor
                                                onClicked: page.goTo(step.modelData.path)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Row {
                            spacing: 5
                            VelkIcon { anchors.verticalCenter: parent.verticalCenter; text: VelkIcons.key; size: 13; color: VelkTheme.colors.textTertiary }
                            VelkText { anchors.verticalCenter: parent.verticalCenter; role: "meta"; size: 12.5; text: folder.meta; color: VelkTheme.colors.textSecondary }
                            Item { visible: chip.visible; width: 5; height: 1 }
                            // How the device is linked now, at its root.
                            VelkLinkChip {
                                id: chip
                                objectName: "remoteLinkChip"
                                visible: page.path === "/" && linkFacts.known && folder.connected
                                anchors.verticalCenter: parent.verticalCenter
                                cable: linkFacts.cable
                                direct: linkFacts.direct
                            }
                        }
                        // What the device can do live with this computer now, and what it borrows.
                        Item { visible: tray.visible; width: 1; height: 8 }
                        VelkDeviceTray {
                            id: tray
                            objectName: "remoteDeviceTray"
                            width: parent.width
                            fingerprint: heading.drawn ? page.fingerprint : ""
                            name: folder.title
                            kind: heading.kind
                            compact: page.width < 920
                        }
                    }
                }

                // Search, the view's choices, and what may be added here.
                Flow {
                    objectName: "remoteActions"
                    visible: folder.connected
                    width: parent.width
                    spacing: 8
                    VelkSearchField {
                        id: search
                        objectName: "remoteSearch"
                        width: 240
                        compact: true
                        hint: page.path === "/" ? qsTr("Search %1").arg(folder.device) : qsTr("Search this folder")
                        onTextChanged: {
                            folder.query = search.text
                            rows.clear()
                        }
                        Keys.onEscapePressed: page.clearOrGoBack()
                    }
                    VelkMenuButton {
                        objectName: "remoteView"
                        title: qsTr("View")
                        tooltip: qsTr("View options")
                        // The chip shows the layout in use; the menu changes it.
                        contentItem: VelkRemoteViewChip { grid: folder.grid }
                        entries: function () {
                            return [
                                { value: "grid", label: qsTr("as Grid"), checked: folder.grid },
                                { value: "list", label: qsTr("as List"), checked: !folder.grid },
                                { value: "newest", label: qsTr("Newest first"), checked: folder.newest, dividerAbove: true },
                                { value: "name", label: qsTr("Name A to Z"), checked: !folder.newest },
                            ]
                        }
                        onSelected: function (value) {
                            if (value === "grid" || value === "list") folder.setGrid(value === "grid")
                            else if (value === "newest" || value === "name") folder.setNewest(value === "newest")
                        }
                    }
                    VelkButton {
                        objectName: "remoteNewFolder"
                        visible: folder.canAdd
                        compact: true
                        tone: "secondary"
                        text: qsTr("New folder")
                        actionable: !folder.busy && !folder.sending
                        onClicked: page.newFolder()
                    }
                    VelkButton {
                        objectName: "remoteUpload"
                        visible: folder.canAdd
                        compact: true
                        tone: "primary"
                        text: qsTr("Upload")
                        actionable: !folder.busy && !folder.sending
                        onClicked: page.pickAndUpload()
                    }
                }

                // The running upload: how far it got, and a way to stop it.
                Column {
                    objectName: "remoteUploadLine"
                    visible: folder.sending && folder.connected
                    width: parent.width
                    spacing: 10
                    // Before the total is known the bar only moves.
                    VelkRunningBar {
                        width: parent.width
                        stretch: 1 / 3
                        fraction: folder.sendingFraction
                    }
                    Row {
                        spacing: 8
                        VelkIcon { anchors.verticalCenter: parent.verticalCenter; text: VelkIcons.upload; size: 15 }
                        VelkText {
                            objectName: "remoteUploadWords"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, page.width - 160)
                            role: "meta"
                            size: 12.5
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            text: folder.sendingText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Item { width: 4; height: 1 }
                        VelkButton {
                            objectName: "remoteUploadStop"
                            anchors.verticalCenter: parent.verticalCenter
                            compact: true
                            tone: "secondary"
                            text: qsTr("Stop")
                            actionable: !folder.sendingStopping
                            onClicked: folder.stopSending()
                        }
                    }
                }

                VelkUnderlineTabs {
                    objectName: "remoteCollections"
                    visible: folder.connected
                    width: Math.min(implicitWidth, parent.width)
                    tabs: [
                        { value: "", label: qsTr("All files") },
                        { value: "Photos", label: qsTr("Photos") },
                        { value: "Videos", label: qsTr("Videos") },
                        { value: "Documents", label: qsTr("Documents") },
                        { value: "Audio", label: qsTr("Audio") },
                        { value: "Code", label: qsTr("Code") },
                    ]
                    value: folder.collection
                    onPicked: function (value) {
                        folder.collection = value
                        rows.clear()
                    }
                }

                // The device's storage, at its root.
                VelkRemoteStorageCard {
                    objectName: "remoteStorage"
                    visible: page.path === "/"
                    width: Math.min(380, parent.width)
                    storageText: folder.storageText
                    storageFraction: folder.storageFraction
                    countText: folder.countText
                    canFreeSpace: folder.canFreeSpace
                    onFreeUpSpace: page.openSpace()
                }

                // What the folder holds, or why it cannot be shown.
                Column {
                    visible: !folder.connected || (folder.error !== "" && !folder.searchAll) || folder.loading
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
                        visible: text !== ""
                        text: !folder.connected ? qsTr("Connection ended")
                            : folder.error !== "" && !folder.searchAll ? qsTr("Connection needs attention")
                            : folder.searchAll ? "" : qsTr("Reading the files on %1").arg(folder.device)
                    }
                    VelkText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        role: "meta"
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        visible: text !== ""
                        text: !folder.connected ? qsTr("The other device stopped sharing, or its access ended. Connect again to keep browsing.")
                            : folder.searchAll ? "" : folder.error
                    }
                    VelkButton {
                        visible: !folder.connected || (folder.error !== "" && !folder.searchAll)
                        anchors.horizontalCenter: parent.horizontalCenter
                        compact: true
                        tone: folder.connected ? "secondary" : "primary"
                        text: folder.connected ? qsTr("Try again") : qsTr("Back to devices")
                        onClicked: folder.connected ? folder.refresh() : page.leave()
                    }
                }
            }

            // One row of the list: a section's title, why a section is empty, or as many of its
            // tiles as fit across (one item per row in the list view).
            delegate: Item {
                id: row
                required property string kind
                required property int section
                required property int start
                required property int count
                required property bool last
                // A row set aside for reuse keeps its last tiles: hidden, unnamed and asking for no
                // picture until it is given its next place.
                property bool pooled: false
                readonly property var group: page.sections[row.section] || ({ key: "", title: "", count: "", items: [] })
                ListView.onPooled: row.pooled = true
                ListView.onReused: row.pooled = false
                visible: !row.pooled
                width: scroller.width
                height: row.kind === "title" ? 22 + (folder.grid ? 14 : 6)
                    : row.kind === "empty" ? (empty.visible ? empty.height : emptyWords.height) + 14
                    : (folder.grid ? 200 : 58) + (row.last ? 14 : folder.grid ? 16 : 2)

                Item {
                    objectName: "remoteSection:" + row.group.key
                    visible: row.kind === "title"
                    x: 28
                    width: parent.width - 56
                    height: 22
                    VelkText { role: "title"; size: 15; text: row.group.title }
                    VelkText {
                        anchors.right: parent.right
                        role: "meta"
                        color: VelkTheme.colors.textSecondary
                        text: row.group.count
                    }
                }
                VelkEmpty {
                    id: empty
                    objectName: "remoteEmpty"
                    visible: row.kind === "empty" && folder.emptyTitle !== ""
                    x: 28
                    width: parent.width - 56
                    title: folder.emptyTitle
                    body: folder.emptyBody
                    action: folder.canAdd && folder.query.trim() === "" && folder.collection === "" ? page.uploadAction : null
                }
                VelkText {
                    id: emptyWords
                    visible: row.kind === "empty" && folder.emptyTitle === ""
                    x: 28
                    role: "meta"
                    text: folder.emptyBody
                }
                Row {
                    x: 28
                    spacing: rows.tileGap
                    Repeater {
                        model: row.kind === "tiles" ? row.count : 0
                        delegate: VelkRemoteItem {
                            id: entry
                            required property int index
                            modelData: page.entryOf(row.group.items, row.start + entry.index)
                            remoteFolder: folder
                            heroTag: entry.shown ? page.tileTag(entry.modelData.section, entry.modelData.path) : ""
                            artTag: entry.shown && entry.modelData.folder ? page.artTag(entry.modelData.path) : ""
                            faceScope: page.heroScope
                            entrance: page.revealing && folder.grid ? row.start + entry.index : -1
                            shown: !row.pooled
                            grid: folder.grid
                            wide: page.width > 650
                            tileWidth: rows.tileWidth(entry.modelData.folder)
                            rowWidth: scroller.width - 56
                            chosen: rows.selectionRevision >= 0 && rows.isSelected(entry.modelData.path)
                            onTapped: function (modifiers) { page.select(entry.modelData.path, modifiers) }
                            onOpened: page.open(entry.modelData)
                            onMenuAsked: function (at) { page.itemMenu(entry.modelData, at) }
                            onMenuAnchored: function (anchor) { page.itemMenu(entry.modelData, anchor) }
                            onDragAsked: page.dragOut(entry.modelData)
                        }
                    }
                }
            }
        }
    }
}
