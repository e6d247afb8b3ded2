import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Transfers
import Parvolan.Workspace
import Parvolan.Remote

// One tab's page area: the tab's base page with the pages pushed on it (a folder, a device,
// "Free up space") above, in a page stack that fades a pushed page in over the one it covers.
// A change of the base page cross-fades in place. A hidden tab's pane stays alive but is not
// drawn and takes no focus.
Item {
    id: pane

    property VelkTabs tabs: null
    property VelkTransferRows transfers: null
    property int tabIndex: 0

    // A page opened a file: the shell shows it in the viewer.
    signal fileOpened(string path, var files)
    // A device's page opened one of its videos, streamed under `path`.
    signal streamOpened(string path, var origin)
    // A page asked to send files to a device, or to edit a text file (`done` takes whether it
    // was saved).
    signal sendFiles(var paths)
    signal editFile(string path, var done)

    readonly property bool active: pane.tabs !== null && pane.tabs.current === pane.tabIndex
    // Re-read on every change of the tabs.
    readonly property var routes: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.routesAt(pane.tabIndex) : []
    readonly property int page: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.pageAt(pane.tabIndex) : 0
    readonly property string collection: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.collectionAt(pane.tabIndex) : ""
    // The collection the files page just picked with its own tabs, until the tab model says so too.
    property var pickedInPlace: null
    // The pushed pages the stack shows, bottom first, as the routes were when they were pushed.
    property var shown: []

    objectName: "tabPane" + pane.tabIndex
    visible: pane.active
    enabled: pane.active

    // A folder asked for from a page: what may fly is picked up while its tile is still on show.
    function openFolder(path) {
        arrival.depart(path)
        pane.tabs.openFolder(path)
    }

    // Brings the stack to the tab's routes: the pages both share stay, a pop plays when the tab
    // went back, a push when it went forward, and a jump elsewhere drops the pages it left.
    function sync() {
        const wanted = pane.routes
        let common = 0
        while (common < wanted.length && common < pane.shown.length
               && wanted[common].name === pane.shown[common].name && wanted[common].folder === pane.shown[common].folder
               && wanted[common].device === pane.shown[common].device && wanted[common].remotePath === pane.shown[common].remotePath
               && wanted[common].space === pane.shown[common].space)
            ++common
        if (common === wanted.length && common === pane.shown.length)
            return
        if (common === wanted.length) {
            // One folder back: its files' pictures fly back onto the faces of its tile beneath.
            const leaving = pane.shown[pane.shown.length - 1]
            const top = stack.currentPage
            if (pane.shown.length === wanted.length + 1 && leaving.folder)
                arrival.leave(leaving.folder)
            else if (pane.shown.length === wanted.length + 1 && top && top.heroPlace)
                arrival.leave(leaving.remotePath, top.heroPlace)
            stack.dropTo(common + 2)
            stack.pop()
        } else {
            stack.dropTo(common + 1)
            for (let i = common; i < wanted.length; ++i)
                stack.push(pushedPage, { title: wanted[i].name, folder: wanted[i].folder,
                                         device: wanted[i].device, remotePath: wanted[i].remotePath,
                                         space: wanted[i].space })
        }
        pane.shown = wanted.slice()
    }
    onRoutesChanged: if (stack.depth > 0) pane.sync()
    Component.onCompleted: {
        stack.push(basePage, {})
        pane.sync()
    }

    VelkPageStack {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        fades: true
    }
    // Heroes fly only within a tab: a folder opened from its tile brings its art and peek faces.
    VelkFolderArrival {
        id: arrival
        objectName: "folderArrival"
        duration: 300
    }

    Component {
        id: basePage
        // The base page: a new one fades in over the old, which fades out and goes.
        Item {
            id: base
            readonly property string key: pane.page + "/" + pane.collection
            property string shownKey: ""
            onKeyChanged: base.show()
            Component.onCompleted: base.show()
            function show() {
                // The key is worked out again on every change of the tabs, often to the same value.
                if (base.key === base.shownKey)
                    return
                // A collection the files page picked itself is already on screen, in place.
                const pickedHere = pane.pickedInPlace !== null && base.key === pane.page + "/" + pane.pickedInPlace
                pane.pickedInPlace = null
                base.shownKey = base.key
                if (pickedHere)
                    return
                // The tab's first page is there at once: nothing was shown before it to fade from.
                const first = layers.children.length === 0
                for (let i = 0; i < layers.children.length; ++i)
                    layers.children[i].leave()
                fader.createObject(layers, {
                    pageComponent: pane.page === 3 ? connectPage
                                 : pane.page === 4 || pane.page > 4 || pane.page < 0 ? transfersPage
                                 : filesPage,
                    instant: first,
                })
            }
            Item { id: layers; objectName: "baseLayers"; anchors.fill: parent }
        }
    }
    Component {
        id: fader
        Item {
            id: layer
            required property Component pageComponent
            required property bool instant
            property bool leaving: false
            function leave() {
                if (layer.leaving)
                    return
                layer.leaving = true
                fadeIn.stop()
                if (VelkTheme.motion.animationsDisabled) {
                    layer.visible = false
                    layer.destroy()
                }
                else
                    fadeOut.start()
            }
            anchors.fill: parent
            opacity: layer.instant ? 1 : 0
            enabled: !layer.leaving
            Component.onCompleted: if (!layer.instant) fadeIn.start()
            Loader {
                anchors.fill: parent
                sourceComponent: layer.pageComponent
            }
            NumberAnimation {
                id: fadeIn
                target: layer
                property: "opacity"
                to: 1
                duration: VelkTheme.motion.scaled(180)
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
            }
            NumberAnimation {
                id: fadeOut
                target: layer
                property: "opacity"
                to: 0
                duration: VelkTheme.motion.scaled(180)
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.4, 0, 1, 1, 1, 1]
                onFinished: layer.destroy()
            }
        }
    }
    Component {
        id: pushedPage
        // A folder's files page; pages that are not a folder are still on their way.
        Item {
            id: pushed
            objectName: "pushedPage"
            property string title: ""
            property string folder: ""
            property string device: ""
            property string remotePath: ""
            property bool space: false
            // The hero tags of a device's folder shown here, as its page gives them (the way
            // back flies by them); this computer's folders are known to the arrival by path.
            property var heroPlace: null
            Loader {
                anchors.fill: parent
                focus: true
                sourceComponent: pushed.space ? spacePage
                               : pushed.device !== "" ? devicePage
                               : pushed.folder === "" ? pushedPlaceholder : folderPage
            }
            // A device's page is opened by its registered name, so its type (and all it uses) loads when a
            // tab first opens a device, not before the window's first frame.
            // qmllint disable unqualified
            Component {
                id: devicePage
                Loader {
                    id: deviceLoader
                    focus: true
                    Component.onCompleted: deviceLoader.setSource(VelkDesktopRegistry.page("remoteFiles"),
                                                                  { fingerprint: pushed.device, path: pushed.remotePath, focus: true,
                                                                    arrivedWithFaces: arrival.facesComingTo(pushed.remotePath) })
                    // A folder opened from its tile on the page beneath: its art and faces fly in.
                    onLoaded: {
                        pushed.heroPlace = deviceLoader.item.heroPlaceOf(pushed.remotePath)
                        arrival.arrive(pushed.remotePath, null, pushed.heroPlace)
                    }
                    // Cleaning the device's space changes what its pages show: read again on return.
                    property bool spaceShown: false
                    Connections {
                        target: stack
                        function onCurrentPageChanged() {
                            if (deviceLoader.spaceShown && stack.currentPage === pushed && deviceLoader.item) {
                                deviceLoader.spaceShown = false
                                deviceLoader.item.refresh()
                            }
                        }
                    }
                    Connections {
                        target: deviceLoader.item
                        function onOpenFolder(path, name) {
                            arrival.depart(path, deviceLoader.item.heroPlaceOf(path))
                            pane.tabs.pushDevice(name, pushed.device, path)
                        }
                        function onGoTo(path) { pane.tabs.goToDevice(pushed.device, path, path.substring(path.lastIndexOf("/") + 1)) }
                        function onLeave() { pane.tabs.go(3) }
                        function onOpenStream(path, origin) { pane.streamOpened(path, origin) }
                        function onOpenSpace() {
                            deviceLoader.spaceShown = true
                            pane.tabs.pushSpace(pushed.device)
                        }
                    }
                }
            }
            // "Free up space", opened by its registered name like a device's page: its types load when a tab
            // first opens it.
            Component {
                id: spacePage
                Loader {
                    id: spaceLoader
                    focus: true
                    Component.onCompleted: spaceLoader.setSource(VelkDesktopRegistry.page("space"),
                                                                 { device: pushed.device,
                                                                   itemPicture: pushed.device !== "" ? remotePicture : null })
                }
            }
            // A connected device's file in its review: the picture the device makes of it.
            Component {
                id: remotePicture
                VelkRemoteThumb {
                    id: remoteThumb
                    // The review's row hands its item line over on the picture's holder.
                    readonly property var holder: remoteThumb.parent
                    readonly property var line: remoteThumb.holder ? remoteThumb.holder.line : ({})
                    fingerprint: pushed.device
                    path: remoteThumb.line.path
                    bytes: remoteThumb.line.size
                    modified: remoteThumb.line.modified
                    size: 44
                }
            }
            // qmllint enable unqualified
            Component {
                id: pushedPlaceholder
                VelkPagePlaceholder { title: pushed.title }
            }
            Component {
                id: folderPage
                VelkFilesPage {
                    folder: pushed.folder
                    active: pane.active && stack.currentPage === pushed
                    focus: true
                    onOpenFolder: function (path) { pane.openFolder(path) }
                    onOpenFile: function (path, files) { pane.fileOpened(path, files) }
                    canSend: true
                    canEdit: true
                    onSendFiles: function (paths) { pane.sendFiles(paths) }
                    onEditFile: function (path, done) { pane.editFile(path, done) }
                    onLeave: pane.tabs.back()
                    Component.onCompleted: arrival.arrive(pushed.folder, VelkWorkspace.takeOpeningTagMap(pushed.folder))
                }
            }
        }
    }
    Component {
        id: filesPage
        // The tab's collection is where the page starts; its own tabs change it in place.
        VelkFilesPage {
            view: pane.page
            collection: pane.collection
            active: pane.active && stack.depth === 1
            focus: true
            canViewAll: pane.page === 0
            onViewAll: pane.tabs.go(1)
            onOpenFolder: function (path) { pane.openFolder(path) }
            onOpenFile: function (path, files) { pane.fileOpened(path, files) }
            onCollectionPicked: function (value) {
                pane.pickedInPlace = value
                pane.tabs.pickCollection(value)
            }
            canSend: true
            canEdit: true
            onSendFiles: function (paths) { pane.sendFiles(paths) }
            onEditFile: function (path, done) { pane.editFile(path, done) }
        }
    }
    // The Connect and Transfers pages are named by file, so their types (and all they use)
    // load when a tab first shows one, not before the window's first frame.
    // qmllint disable unqualified
    Component {
        id: connectPage
        Loader {
            id: connectLoader
            Component.onCompleted: connectLoader.setSource("VelkConnectPage.qml", { tabs: pane.tabs })
        }
    }
    Component {
        id: transfersPage
        Loader {
            id: transfersLoader
            Component.onCompleted: transfersLoader.setSource("VelkTransfersPage.qml", { rows: pane.transfers })
            Connections {
                target: transfersLoader.item
                function onScrolledChanged() {
                    if (pane.active)
                        pane.tabs.scrolled = transfersLoader.item.scrolled
                }
            }
        }
    }
    // qmllint enable unqualified
}
