import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// A code the owner compares with the one `who` shows; assistive technology reads it one
// character at a time.
VelkPopIn {
    id: box

    property string code: ""
    property string who: ""

    implicitHeight: frame.height
    height: frame.height
    Accessible.role: Accessible.StaticText
    Accessible.name: VelkApprovalWords.codeSpoken(box.code, box.who)

    Rectangle {
        id: frame
        width: box.width
        height: column.implicitHeight + 26
        radius: 20
        color: VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.line
        Column {
            id: column
            x: 18
            y: 12
            width: parent.width - 36
            spacing: 4
            VelkText {
                width: parent.width
                text: box.code
                textFormat: Text.PlainText
                role: "headline"
                size: 38
                font.letterSpacing: 5
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                Accessible.ignored: true
            }
            VelkText {
                width: parent.width
                text: VelkApprovalWords.codeLine(box.who)
                textFormat: Text.PlainText
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                Accessible.ignored: true
            }
        }
    }
}
