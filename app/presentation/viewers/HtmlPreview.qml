import QtQuick
import Parvolan.Theme
import Parvolan.Viewers

// A live preview of HTML being edited: `source` is the text to show, `path` the edited file,
// whose folder relative style sheets and pictures come from. Edits reload the page half a
// second after the last one, keeping the reader's place; while hidden (`active` false) edits only
// mark the page stale and it reloads at once when shown again. The page is drawn sandboxed (see
// VelkHtmlView): its scripts never run and it reaches no network and no file outside its folder.
// A link to another page of the folder opens in the preview; a web link opens in the browser.
Item {
    id: preview

    property string path: ""
    property string source: ""
    property bool active: true
    property bool stale: false
    readonly property alias view: view

    onSourceChanged: {
        if (preview.active) {
            reloadTimer.restart()
        } else {
            reloadTimer.stop()
            preview.stale = true
        }
    }
    onActiveChanged: if (preview.active && preview.stale) preview.reload()
    Component.onCompleted: preview.reload()

    function reload() {
        reloadTimer.stop()
        preview.stale = false
        view.folder = VelkViewerTexts.folderOf(preview.path)
        view.html = preview.source
    }
    Timer {
        id: reloadTimer
        interval: 500
        onTriggered: preview.reload()
    }

    Rectangle { anchors.fill: parent; color: "white" }
    Flickable {
        id: flick
        objectName: "htmlFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, view.contentHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // A new page of the same folder keeps the place the reader had.
        property real keptY: 0
        onContentYChanged: if (flick.moving || flick.dragging) flick.keptY = flick.contentY
        VelkHtmlView {
            id: view
            objectName: "htmlView"
            width: flick.width
            height: Math.max(flick.height, view.contentHeight)
            onLoadsChanged: flick.contentY = Math.min(flick.keptY, Math.max(0, flick.contentHeight - flick.height))
        }
        WheelHandler {
            onWheel: function (event) {
                flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, flick.contentY - event.angleDelta.y))
                flick.keptY = flick.contentY
            }
        }
        TapHandler {
            onTapped: function (point) {
                const link = view.linkAt(point.position.x, point.position.y + 0)
                if (link === "")
                    return
                const where = view.follow(link)
                if (where.kind === "web")
                    Qt.openUrlExternally(where.target)
                else if (where.kind === "inside")
                    view.showFile(where.target)
            }
        }
    }
}
