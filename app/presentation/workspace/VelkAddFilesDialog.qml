import QtQuick
import QtQuick.Dialogs
import Parvolan.Workspace

// The desktop's file chooser for "Add Files": it opens in the home folder and hands what the
// user picks, with the folder it was opened for, to `chosen`.
FileDialog {
    id: dialog

    property string target: ""
    signal chosen(var urls, string target)

    objectName: "addFilesDialog"
    title: qsTr("Add Files")
    fileMode: FileDialog.OpenFiles
    currentFolder: "file://" + VelkWorkspace.home.split("/").map(encodeURIComponent).join("/")
    onAccepted: dialog.chosen(dialog.selectedFiles, dialog.target)
}
