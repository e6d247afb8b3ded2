import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// Files a device offers: who sends how many, their total size, the first three files and how
// many more. Answers "accept", "acceptAlways" (until the device disconnects) or "decline".
VelkAskSheet {
    id: files

    property var sheet: null
    property var words: ({})
    // Called with the sheet once it exists, so the question queue can close it.
    property var attach: null

    function handOver(hook, sheet) {
        hook(sheet)
    }

    badge: Component { VelkKindTile { kind: "received"; size: 52 } }
    title: files.words.title || ""
    message: files.words.message || ""
    offersAlways: true
    always: false
    alwaysLabel: files.words.alwaysLabel || ""
    extra: Component {
        Column {
            topPadding: 14
            spacing: 0
            Repeater {
                model: files.words.rows || []
                VelkRow {
                    id: fileRow
                    required property var modelData
                    width: parent.width
                    tappable: false
                    title: fileRow.modelData.name
                    subtitle: fileRow.modelData.size
                    leading: Component { VelkKindTile { kind: fileRow.modelData.kind; size: 36 } }
                }
            }
            VelkText {
                visible: (files.words.more || "") !== ""
                width: parent.width
                topPadding: 6
                text: files.words.more || ""
                textFormat: Text.PlainText
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
    onAllowed: (access, always) => { if (files.sheet) files.sheet.close(always ? "acceptAlways" : "accept") }
    onDenied: if (files.sheet) files.sheet.close("decline")
    Component.onCompleted: if (files.attach) files.handOver(files.attach, files.sheet)
}
