import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A device wants to show one of its files in this device's viewer. Answers true ("Receive and
// open") or false ("Decline"); sent away, it counts as a no. The file name comes from the
// device and is shown as plain text.
Column {
    id: preview

    property var sheet: null
    property var words: ({})
    // Called with the sheet once it exists, so the question queue can close it.
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    padding: 20
    spacing: 0

    VelkKindTile {
        anchors.horizontalCenter: parent.horizontalCenter
        kind: "other"
        size: 48
    }
    Item { width: 1; height: 16 }
    VelkText {
        objectName: "askTitle"
        width: preview.width - 2 * preview.padding
        text: preview.words.title || ""
        textFormat: Text.PlainText
        role: "headline"
        size: 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 4
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 12 }
    VelkText {
        objectName: "askFileName"
        width: preview.width - 2 * preview.padding
        text: preview.words.file || ""
        textFormat: Text.PlainText
        role: "label"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAnywhere
        maximumLineCount: 3
    }
    Item { width: 1; height: 12 }
    VelkText {
        objectName: "askMessage"
        width: preview.width - 2 * preview.padding
        text: preview.words.message || ""
        textFormat: Text.PlainText
        role: "body"
        color: VelkTheme.colors.textSecondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 24 }
    VelkButton {
        objectName: "askAllow"
        width: preview.width - 2 * preview.padding
        text: qsTr("Receive and open")
        onClicked: if (preview.sheet) preview.sheet.close(true)
    }
    Item { width: 1; height: 10 }
    VelkButton {
        objectName: "askDeny"
        width: preview.width - 2 * preview.padding
        tone: "secondary"
        text: qsTr("Decline")
        onClicked: if (preview.sheet) preview.sheet.close(false)
    }
    Component.onCompleted: if (preview.attach) preview.handOver(preview.attach, preview.sheet)
}
