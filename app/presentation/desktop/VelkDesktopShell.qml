import QtQuick
import QtQml.Models
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Remote
import Parvolan.Desktop
import Parvolan.Transfers
import Parvolan.Pairing
import Parvolan.Viewers
import Parvolan.Thumbs
import Parvolan.Workspace

// The content of the main window: the sidebar on wide windows, the toolbar, the tab strip, the
// pages of every tab (hidden tabs stay alive offstage) and, on narrow windows, the dock. The
// tabs, their histories and the keys live in C++ models; this file only lays them out.
Item {
    id: shell
    objectName: "desktopShell"

    // One threshold read by every binding that chooses between the wide and the narrow layout.
    readonly property real wideWidth: 720
    readonly property bool wide: shell.width >= shell.wideWidth
    readonly property alias tabs: tabsModel
    readonly property alias actions: shellActions
    readonly property alias bridge: windowBridge

    // A text field has the keyboard: back, forward and up keep their editing meaning there.
    readonly property bool typing: {
        const item = Window.activeFocusItem
        return item !== null && item.cursorPosition !== undefined && !item.readOnly
    }
    // A sheet, panel or menu over the shell has the keyboard: the shell's keys wait behind it
    // (with one tab, Ctrl+W would otherwise close the window under an open panel). One that is
    // leaving, its answer given, no longer holds them.
    readonly property bool covered: shell.holdingCountOf(VelkOverlays.host) > 0 || viewerLoader.active
                                    || editorLoader.active
    readonly property alias viewer: viewerLoader.item
    // The strip at the window's top where its own buttons sit (none in full screen): a layer
    // over the whole window, such as the viewer, keeps its controls below it.
    readonly property real frameTop: windowBridge.fullScreen ? 0 : 52

    // Shows `path` in the file viewer over the whole window, paging through `files`; `instant`
    // opens it without the fade (the floating video grows into it); `remote` names another
    // device's file, which this computer neither changes nor shares, and `origin` the size and
    // time that device gave for it.
    function openViewer(path, files, instant, remote, origin) {
        if (viewerLoader.active)
            return
        // A file of this computer opens from the picture its tile shows, in that picture's
        // shape, so the picture flying in lands where the viewer keeps it; another device's file
        // has its own origin.
        const handing = !remote && !instant
        const thumbnail = handing ? VelkThumbs.viewerPreview(path, undefined) : ""
        const tile = handing ? VelkHeroes.find("pv:" + path) : null
        const shape = tile && tile.pictureSize !== undefined ? tile.pictureSize : Qt.size(0, 0)
        viewerLoader.returnFocus = shell.Window.activeFocusItem
        viewerLoader.active = true
        viewerLoader.setSource(VelkDesktopRegistry.page("fileViewer"),
                               { files: files, initialPath: path, instant: !!instant, local: !remote,
                                 origin: origin || ({}), safeTop: shell.frameTop,
                                 thumbnail: thumbnail,
                                 aspectRatio: shape.width > 0 && shape.height > 0 ? shape.width / shape.height : 0,
                                 trashWith: remote ? null : shell.trashFromViewer,
                                 sendWith: remote ? null : shell.sendFiles })
        // No tile's picture on screen (a file found by what it holds): the shape is read from the
        // picture, and taken only while the viewer is still coming in.
        const viewer = viewerLoader.item
        if (handing && thumbnail !== "" && viewer && !(viewer.aspectRatio > 0)) {
            VelkThumbs.viewerHandoff(path, undefined, handed => {
                if (viewerLoader.item === viewer && !viewer.frame.settled && handed.aspect > 0)
                    viewer.aspectRatio = handed.aspect
            })
        }
    }

    VelkTabs { id: tabsModel }
    // A file trashed from the viewer goes the way the pages trash it: its toast has Undo, and
    // Ctrl+Z takes it back too.
    function trashFromViewer(path, done) {
        VelkWorkspace.ops.trash([path], trashed => done(trashed.indexOf(path) >= 0))
    }
    // The selection belongs to the page it was made on: another page, tab, folder or collection
    // in front lets it go, so no key or dock action reaches items no longer on screen.
    readonly property string placeInFront: tabsModel.keyAt(tabsModel.current) + "\n" + tabsModel.spot + "\n"
                                           + tabsModel.folder + "\n" + tabsModel.title
    onPlaceInFrontChanged: VelkWorkspace.clearSelection()
    // Toasts rest below the toolbar and the tab strip, never over the breadcrumb being read.
    Binding {
        target: VelkToasts
        property: "topInset"
        value: toolbar.height + strip.height
    }
    // A device's files asked for from its card, its sidebar row or the status item: the Connect
    // tab shows them.
    VelkRemoteOpener {
        onOpenWanted: function (fingerprint, name) {
            tabsModel.go(3)
            tabsModel.pushDevice(name, fingerprint, "/")
        }
    }
    // This computer's "Free up space" asked for from outside the window (the low-storage
    // notification): the active tab shows it.
    VelkSpaceOpener {
        onOpenWanted: tabsModel.pushSpace()
    }
    VelkShellActions {
        id: shellActions
        tabs: tabsModel
        onFindRequested: toolbar.focusSearch()
    }
    VelkWindowBridge { id: windowBridge; tabs: tabsModel }
    VelkTransferRows { id: transferRows }

    // What the status item and the link alerts ask of the window: the Connect page, and a
    // pairing with a device whose link was lost, which opens the device's files once it holds.
    VelkDeviceRows {
        id: linkRequests
        onConnectPageWanted: tabsModel.select("page:3")
        onReconnectWanted: target => shell.reconnect(target)
    }
    // Opened by its registered name, so the pairing sheet's type loads at the first reconnection rather than
    // before the window's first frame.
    property Component reconnectSheet: null

    Instantiator {
        model: shellActions.shortcuts()
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.keys
            autoRepeat: true
            context: Qt.WindowShortcut
            enabled: !shell.covered && !(shell.typing && shellActions.yieldsToTyping(modelData.intent))
            onActivated: shellActions.trigger(modelData.intent, modelData.argument, shell.typing)
        }
    }

    // The overlay host is handed over as a plain Item; the linter does not know its sheet function.
    function openSheetOn(overlays, content, options) {
        overlays.openSheet(content, options)
    }
    function pairingOn(overlays, target) {
        if (!shell.reconnectSheet)
            shell.reconnectSheet = Qt.createComponent(VelkDesktopRegistry.page("pairingSheet"))
        return overlays.openSheet(shell.reconnectSheet, { props: { target: target } })
    }
    function reconnect(target) {
        const host = VelkOverlays.host
        // Without a place for the pairing sheet, the Connect page is where to pair again.
        if (!host) {
            linkRequests.reconnectEnded(target)
            tabsModel.select("page:3")
            return
        }
        if (!linkRequests.beginConnecting(target.id)) {
            linkRequests.reconnectEnded(target)
            return
        }
        // The device's card and curtain spin on "Reconnect" until the sheet has answered.
        shell.pairingOn(host, target).then(result => {
            linkRequests.endConnecting(target.id)
            if (result === true)
                linkRequests.reconnected(target)
            linkRequests.reconnectEnded(target)
        }, () => {
            linkRequests.endConnecting(target.id)
            linkRequests.reconnectEnded(target)
        })
    }
    function holdingCountOf(overlays) {
        return overlays ? overlays.holdingCount : 0
    }

    // The Ask panel, opened by its registered name with the folder in front and its selection;
    // without one registered, Return in the search field only searches names.
    property Component askPanel: null
    function openAsk(text) {
        const url = VelkDesktopRegistry.page("askPanel")
        if (!VelkOverlays.host || String(url) === "")
            return
        if (!shell.askPanel)
            shell.askPanel = Qt.createComponent(url)
        openSheetOn(VelkOverlays.host, shell.askPanel,
                    { enableDrag: false, dismissLabel: qsTr("Close Ask"),
                      panelWidth: 640, panelHeight: 640, panelAlign: -0.55, panelScale: 0.96,
                      props: { question: text || "", folder: tabsModel.folder, selection: VelkWorkspace.selection, shell: shell } })
    }
    // What the Ask panel opens when a request asks to free up space.
    function openSpace() { tabsModel.pushSpace() }

    // The settings panel is named by file, so its type and all it uses load on its first
    // opening rather than before the window's first frame.
    property Component settingsPanel: null
    function openSettings() {
        if (!VelkOverlays.host)
            return
        if (!shell.settingsPanel)
            shell.settingsPanel = Qt.createComponent("VelkDesktopSettings.qml")
        openSheetOn(VelkOverlays.host, shell.settingsPanel, { enableDrag: false })
    }

    // First in the tree, so Tab starts at the window's own buttons; drawn above the sidebar.
    VelkWindowButtons {
        x: 14
        y: 18
        z: 1
        visible: !windowBridge.fullScreen
        bridge: windowBridge
    }

    // Anchored, not a Row: a Row places the pages at the next frame, and until then the pages of
    // the old width would lie over the sidebar's edge and take its presses.
    Item {
        anchors.fill: parent

        VelkResizableSidebar {
            id: sidebar
            objectName: "resizableSidebar"
            visible: shell.wide
            anchors.left: parent.left
            height: parent.height
            tabs: tabsModel
            bridge: windowBridge
            transfers: transferRows
        }

        Item {
            id: main
            x: sidebar.visible ? sidebar.width : 0
            width: parent.width - x
            height: parent.height

            Column {
                anchors.fill: parent

                VelkToolbar {
                    id: toolbar
                    width: parent.width
                    tabs: tabsModel
                    bridge: windowBridge
                    leading: shell.wide || windowBridge.fullScreen ? 12 : 84
                    onSettingsWanted: shell.openSettings()
                    onAskWanted: text => shell.openAsk(text)
                }

                VelkTabStrip {
                    id: strip
                    width: parent.width
                    tabs: tabsModel
                    visible: tabsModel.count >= 2
                    height: visible ? 34 : 0
                }

                Item {
                    id: pages
                    objectName: "pages"
                    width: parent.width
                    // On a narrow window the pages end above the dock, so no control of a page
                    // sits under it, even before the page is scrolled.
                    height: parent.height - toolbar.height - strip.height - (shell.wide ? 0 : dockBar.height + 28)
                    clip: true

                    Repeater {
                        model: tabsModel.count
                        delegate: VelkTabPane {
                            required property int index
                            width: pages.width
                            height: pages.height
                            tabs: tabsModel
                            transfers: transferRows
                            tabIndex: index
                            onFileOpened: function (path, files) { shell.openViewer(path, files) }
                            onStreamOpened: function (path, origin) { shell.openViewer(path, [path], false, true, origin) }
                            onSendFiles: function (paths) { shell.sendFiles(paths) }
                            onEditFile: function (path, done) { shell.openEditor(path, done) }
                        }
                    }

                    // The mouse's own back and forward buttons step the active tab.
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.BackButton | Qt.ForwardButton
                        onPressed: mouse => {
                            if (mouse.button === Qt.BackButton)
                                tabsModel.back()
                            else
                                tabsModel.goForward()
                        }
                    }
                }
            }

            // The dock reports its height to the bottom chrome, so floating cards keep clear of it.
            VelkBottomBar {
                id: dockBar
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                offset: 20
                reserve: !shell.wide
                // Made only while the window is narrow: a wide window starts without it (nor
                // loads its type). The shell is 0 wide until its anchors are laid out, after
                // this loader is complete: no dock is made for that moment. The width is read
                // here, not through `wide`: when the width first arrives this binding can run
                // before `wide` has followed it, and would build the dock for a wide window
                // only to drop it again.
                Loader {
                    id: dockLoader
                    objectName: "dockLoader"
                    active: shell.width > 0 && shell.width < shell.wideWidth
                    source: "VelkDock.qml"
                    onLoaded: {
                        dockLoader.item.objectName = "dock"
                        dockLoader.item.tabs = tabsModel
                        dockLoader.item.running = Qt.binding(() => transferRows.running)
                        dockLoader.item.behind = pages
                    }
                }
            }
        }
    }

    // The file viewer, above every page of the window and below its sheets and toasts. The
    // focus goes back to the page that opened it when it closes.
    Loader {
        id: viewerLoader
        objectName: "viewerLayer"
        anchors.fill: parent
        active: false
        property Item returnFocus: null
        onLoaded: shell.watchViewer(viewerLoader.item)
    }
    // Over the viewer, the strip it leaves for the window's buttons moves the window, as the
    // toolbar does over the pages; the buttons stay above it.
    VelkDragArea {
        objectName: "viewerDragStrip"
        z: 0.5
        width: parent.width
        height: shell.frameTop
        visible: viewerLoader.active && shell.frameTop > 0
        bridge: windowBridge
    }
    // The viewer is handed over untyped: the linter does not know its signals.
    function watchViewer(item) {
        item.safeTop = Qt.binding(() => shell.frameTop)
        item.closed.connect(shell.viewerClosed)
        item.forceActiveFocus()
        shell.flyIntoViewer(item)
    }
    // A file opened from its tile or row: the picture there flies to where the viewer shows it
    // whole, rounding off its corners, while the viewer fades in over the page; the tile's own
    // picture is hidden on the way. A file with no picture on screen (a kind's card, a page of
    // text, a tile scrolled away) opens with the fade alone. A device's file shows from a copy or
    // a stream here: its origin names the picture it was opened from.
    VelkHeroFlight { id: viewerFlight; objectName: "viewerFlight" }
    Item { id: viewerLanding; objectName: "viewerLanding" }
    function flyIntoViewer(item) {
        if (item.instant || VelkTheme.motion.animationsDisabled)
            return
        const from = VelkHeroes.find(item.origin && item.origin.hero ? item.origin.hero : "pv:" + item.initialPath)
        const shape = from && from.pictureSize !== undefined ? from.pictureSize : Qt.size(0, 0)
        if (!from || shape.width <= 0 || shape.height <= 0)
            return
        // A page that places its picture itself says where, and with which corners; else the
        // picture lands whole within the bars, rounded when the viewer knows its shape.
        const arriving = VelkHeroes.find("viewer:" + item.initialPath)
        const placed = arriving && arriving.heroLanding !== undefined ? arriving.heroLanding : null
        const area = Qt.rect(item.insetLeft, item.insetTop, item.width - item.insetLeft - item.insetRight,
                             item.height - item.insetTop - item.insetBottom)
        const landing = placed ? placed.rect : VelkRules.containCentre(shape, area)
        const space = placed ? arriving.parent : item
        const corner = space.mapToItem(shell, landing.x, landing.y)
        viewerLanding.x = corner.x
        viewerLanding.y = corner.y
        viewerLanding.width = landing.width
        viewerLanding.height = landing.height
        // The viewer's own picture waits, hidden, until the flight has brought the tile's there.
        if (arriving)
            arriving.opacity = 0
        const radius = placed ? placed.radius : (item.aspectRatio > 0 ? 17 : 0)
        viewerFlight.fly(from, viewerLanding, from.radius || 0, radius, VelkTheme.motion.scaled(380), null,
                         { popping: true, snapshot: true }).then(() => {
            if (arriving)
                arriving.opacity = 1
        })
    }
    // Dropped after the signal that asked for it has returned.
    function viewerClosed() { dropTimer.start() }
    Timer { id: dropTimer; interval: 0; onTriggered: shell.dropViewer() }
    function dropViewer() {
        const back = viewerLoader.returnFocus
        viewerLoader.active = false
        viewerLoader.source = ""
        if (back)
            back.forceActiveFocus()
    }

    // Sending files from a page: the send sheet, made on the first send so the window's first
    // frame does not wait for the devices' types.
    property QtObject sendFlow: null
    function sendFiles(paths) {
        if (!shell.sendFlow)
            shell.sendFlow = Qt.createComponent(VelkDesktopRegistry.page("sendFlow")).createObject(shell)
        if (shell.sendFlow)
            shell.startSend(shell.sendFlow, paths)
    }
    // The flow is handed over untyped: the linter does not know its functions.
    function startSend(flow, paths) { flow.send(paths) }

    // The code editor over the whole window for one text file; `done` learns whether it saved.
    function openEditor(path, done) {
        if (editorLoader.active || viewerLoader.active)
            return
        editorLoader.returnFocus = shell.Window.activeFocusItem
        editorLoader.done = done
        editorLoader.active = true
        editorLoader.setSource(VelkDesktopRegistry.page("codeEditor"), { path: path, safeTop: shell.frameTop })
    }
    Loader {
        id: editorLoader
        objectName: "editorLayer"
        anchors.fill: parent
        active: false
        property Item returnFocus: null
        property var done: null
        onLoaded: shell.watchEditor(editorLoader.item)
    }
    function watchEditor(item) {
        item.safeTop = Qt.binding(() => shell.frameTop)
        item.closed.connect(shell.editorClosed)
        item.forceActiveFocus()
    }
    function editorClosed(edited) {
        const done = editorLoader.done
        editorLoader.done = null
        editorDropTimer.start()
        if (typeof done === "function")
            done(edited)
    }
    Timer { id: editorDropTimer; interval: 0; onTriggered: shell.dropEditor() }
    function dropEditor() {
        const back = editorLoader.returnFocus
        editorLoader.active = false
        editorLoader.source = ""
        if (back)
            back.forceActiveFocus()
    }
}
