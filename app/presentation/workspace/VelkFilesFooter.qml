import QtQuick
import Parvolan.Kit
import Parvolan.Workspace

// Below the items: what the page says when it has none (loading, cannot be opened, empty), then
// room for the floating dock.
Column {
    id: footer

    required property VelkWorkspacePage page

    Item {
        visible: footer.page.state === "spinner"
        width: footer.width
        height: 26 + 120
        VelkSpinner {
            anchors.centerIn: parent
            size: 26
        }
    }
    Item {
        visible: footer.page.state !== "" && footer.page.state !== "spinner"
        width: footer.width
        height: empty.implicitHeight + 40
        VelkEmpty {
            id: empty
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            width: Math.min(parent.width - 48, 420)
            kind: "folder"
            title: footer.page.state === "failed" ? qsTr("This folder can\u2019t be opened")
                 : footer.page.state === "indexFailed" ? qsTr("Files could not be loaded")
                 : footer.page.state === "favorites" ? qsTr("No favorites yet")
                 : qsTr("Room for something new")
            body: footer.page.state === "failed" ? footer.page.failure
                : footer.page.state === "indexFailed" ? qsTr("Parvolan could not read the file list. Your folders can still be opened.")
                : footer.page.state === "favorites" ? qsTr("Star a file from its menu and it waits for you here.")
                : footer.page.folder !== "" ? qsTr("Add files to make this folder yours.")
                : qsTr("Files you add or receive show up here.")
        }
    }
    Item { width: 1; height: 120 }
}
