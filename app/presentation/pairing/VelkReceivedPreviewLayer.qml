import QtQuick
import Parvolan.Kit
import Parvolan.Pairing

// A file another device sent to be shown here, in the file viewer over the whole window, once
// the owner said yes. The viewer is opened by its registered name, so its types load with the first such file.
Item {
    id: layer
    anchors.fill: parent

    VelkReceivedPreviews {
        id: previews
        onChanged: layer.follow()
    }

    // The file the viewer was opened on; a newer file opens a fresh viewer.
    property string shownPath: ""
    function follow() {
        if (previews.path === layer.shownPath)
            return
        layer.shownPath = previews.path
        if (previews.path === "") {
            viewerLoader.active = false
            viewerLoader.source = ""
            return
        }
        if (!viewerLoader.active)
            viewerLoader.returnFocus = layer.Window.activeFocusItem
        viewerLoader.active = true
        viewerLoader.setSource(VelkDesktopRegistry.page("fileViewer"),
                               { files: [previews.path], initialPath: previews.path, local: false,
                                 playback: previews.playback })
    }

    Loader {
        id: viewerLoader
        objectName: "receivedPreviewLayer"
        anchors.fill: parent
        active: false
        property Item returnFocus: null
        onLoaded: layer.watch(viewerLoader.item)
        onStatusChanged: if (viewerLoader.status === Loader.Error) previews.closed()
    }
    // The viewer is handed over untyped: the linter does not know its signals.
    // The sender hears that the file is up once it plays (at once for one that does not play).
    function watch(item) {
        item.closed.connect(layer.viewerClosed)
        item.playbackStarted.connect(previews.opened)
        item.playbackFailed.connect(previews.failed)
        item.forceActiveFocus()
    }
    // Dropped after the signal that asked for it has returned.
    function viewerClosed() { dropTimer.start() }
    Timer {
        id: dropTimer
        interval: 0
        onTriggered: {
            const back = viewerLoader.returnFocus
            previews.closed()
            if (back)
                back.forceActiveFocus()
        }
    }
}
