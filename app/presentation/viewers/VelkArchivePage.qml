import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The page of an archive: a flat list of what it holds, in the archive's own order, folders as
// rows of their own. It only lists; nothing is opened or extracted from here.
Item {
    id: page

    required property string path
    required property VelkViewerPageHost host

    // A drag down from the list's top, or up at its end, pulls the viewer.
    readonly property bool pullsViewer: true
    readonly property real scrollY: list.visible ? -list.contentY : 0
    readonly property bool atTop: !list.visible || list.atYBeginning

    VelkArchiveReader {
        id: reader
        path: page.path
        warm: page.host.warm
    }

    Item {
        id: box
        anchors.fill: parent
        anchors.topMargin: page.host.safeTop + 68
        anchors.bottomMargin: page.host.insetBottom

        VelkPreviewError {
            anchors.fill: parent
            visible: reader.state === "failed"
            message: reader.error
        }
        VelkSpinner {
            anchors.centerIn: parent
            size: 26
            visible: reader.state === "loading"
            running: visible
        }
        VelkEmpty {
            anchors.centerIn: parent
            width: Math.min(parent.width, 420)
            visible: reader.state === "idle"
            title: "Archive contents"
            body: "This ZIP file will be listed here."
            kind: "folder"
            iconText: VelkIcons.folderZip
        }
        ListView {
            id: list
            objectName: "archiveEntries"
            anchors.fill: parent
            visible: reader.state === "ready"
            model: reader.state === "ready" ? reader : null
            topMargin: 8
            bottomMargin: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            readonly property real column: Math.min(780, width - 32)
            delegate: VelkRow {
                id: row
                required property string name
                required property string sizeText
                required property bool file
                x: (list.width - list.column) / 2
                width: list.column
                title: row.name
                subtitle: row.sizeText
                tappable: false
                leading: row.file ? fileTile : folderTile
                Component {
                    id: fileTile
                    VelkKindTile { size: 44; kind: VelkViewerTexts.kindName(row.name) }
                }
                Component {
                    id: folderTile
                    VelkFolderArt { size: 44; tint: "#FFDE8C" }
                }
            }
        }
    }
}
