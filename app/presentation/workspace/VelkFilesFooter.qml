import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Workspace
import Parvolan.ContentSearch

// Below the items: what the page says when it has none (loading, cannot be opened, no hits,
// empty), then room for the floating dock.
Column {
    id: footer

    required property VelkWorkspacePage page
    // The empty page's "Add files": the page adds them to its folder (the received one on pages
    // without a folder).
    signal addFilesWanted()
    // A file found by what it holds was picked; `paths` are all those shown.
    signal openHit(string path, var paths)

    readonly property string state_: footer.page.state

    Item {
        visible: footer.state_ === "spinner"
        width: footer.width
        height: 26 + 120
        VelkSpinner {
            anchors.centerIn: parent
            size: 26
        }
    }
    // A search with no hits on a page without a folder says so in one quiet line.
    VelkText {
        objectName: "noMatch"
        visible: footer.state_ === "noMatch"
        x: footer.page.pad
        width: footer.width - 2 * footer.page.pad
        role: "meta"
        color: VelkTheme.colors.textTertiary
        textFormat: Text.PlainText
        text: qsTr("No file is named like that.")
    }
    Item {
        visible: footer.state_ !== "" && footer.state_ !== "spinner" && footer.state_ !== "noMatch"
        width: footer.width
        height: empty.implicitHeight + 40
        VelkEmpty {
            id: empty
            objectName: "filesEmpty"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            width: Math.min(parent.width - 48, 420)
            kind: "folder"
            title: footer.state_ === "failed" ? qsTr("This folder can\u2019t be opened")
                 : footer.state_ === "indexFailed" ? qsTr("Files could not be loaded")
                 : footer.state_ === "nothingByName" ? qsTr("Nothing by that name")
                 : footer.state_ === "favorites" ? qsTr("No favorites yet")
                 : qsTr("Room for something new")
            body: footer.state_ === "failed" ? footer.page.failure
                : footer.state_ === "indexFailed"
                    ? (footer.page.indexTimedOut ? qsTr("File access took too long. Your folders can still be opened.")
                                                 : qsTr("Parvolan could not read the file list. Your folders can still be opened."))
                : footer.state_ === "nothingByName" ? qsTr("Try another word, or another file type.")
                : footer.state_ === "favorites" ? qsTr("Star a file from its menu and it waits for you here.")
                : footer.page.folder !== "" ? qsTr("Add files to make this folder yours.")
                : qsTr("Files you add or receive show up here.")
            action: footer.state_ === "indexFailed" ? tryAgain : footer.state_ === "room" ? addFiles : null
        }
    }
    // While the person types on "My files" or Recents: the files whose text matches, those
    // listed above left out. The answer spans the whole index, so a folder's page, which lists
    // only what that folder holds, and Favorites, which lists only starred files, leave it out.
    readonly property bool insideShown: footer.page.folder === "" && footer.page.view !== 2
    VelkInsideBlock {
        objectName: "foundInside"
        width: footer.width
        pad: footer.page.pad
        topPad: 30
        query: footer.insideShown ? VelkWorkspace.dockSearch.query : ""
        exclude: footer.insideShown && VelkWorkspace.dockSearch.query !== "" ? footer.page.filePaths() : []
        onOpenHit: function (path, paths) { footer.openHit(path, paths) }
    }
    Item { width: 1; height: 120 }

    Component {
        id: tryAgain
        VelkButton {
            objectName: "tryAgainButton"
            tone: "ghost"
            compact: true
            text: qsTr("Try again")
            onClicked: VelkWorkspace.startRefresh()
        }
    }
    Component {
        id: addFiles
        VelkButton {
            objectName: "addFilesButton"
            tone: "secondary"
            small: true
            iconText: VelkIcons.add
            text: qsTr("Add files")
            onClicked: footer.addFilesWanted()
        }
    }
}
