import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Asks which page of a document to go to: a field of digits that starts on the page shown,
// "Go" or Enter closes with the number when it is one of the document's pages; anything else
// leaves the sheet open.
VelkSheetBody {
    id: goSheet

    property var sheet: null
    property int pages: 0
    property int page: 1
    readonly property alias field: input
    // The number typed, when it names a page of the document; else 0.
    readonly property int chosen: {
        const n = /^[0-9]{1,9}$/.test(input.text) ? parseInt(input.text, 10) : 0
        return n >= 1 && n <= goSheet.pages ? n : 0
    }

    function go() {
        if (goSheet.chosen > 0 && goSheet.sheet)
            goSheet.sheet.close(goSheet.chosen)
    }

    objectName: "goToPageSheet"
    title: "Go to page"
    subtitle: goSheet.pages + " pages"
    leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.description } }

    Item {
        width: goSheet.width
        height: fieldBox.height + 16 + goButton.height + 8
        Rectangle {
            id: fieldBox
            x: 20
            width: parent.width - 40
            height: 52
            radius: 14
            color: VelkTheme.colors.surfaceRaised
            border.width: input.activeFocus ? 1.5 : 1
            border.color: input.activeFocus ? VelkTheme.colors.accentText : VelkTheme.colors.hairline
            TextInput {
                id: input
                objectName: "goToPageField"
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                verticalAlignment: TextInput.AlignVCenter
                text: String(goSheet.page)
                focus: true
                clip: true
                cursorDelegate: Rectangle { width: 2; color: VelkTheme.colors.accentText }
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,9}/ }
                color: VelkTheme.colors.text
                font.family: VelkTheme.type.body(VelkTheme.colors.text).family
                font.pixelSize: 16
                Accessible.role: Accessible.EditableText
                Accessible.name: label.text
                Component.onCompleted: {
                    input.selectAll()
                    input.forceActiveFocus()
                }
                onAccepted: goSheet.go()
                VelkText {
                    id: label
                    visible: input.text === ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Page 1 to " + goSheet.pages
                    role: "body"
                    size: 16
                    color: VelkTheme.colors.textTertiary
                }
            }
        }
        VelkButton {
            id: goButton
            objectName: "goToPageGo"
            x: 20
            y: fieldBox.height + 16
            width: parent.width - 40
            tone: "primary"
            iconText: VelkIcons.arrowForward
            text: "Go"
            enabled: goSheet.chosen > 0
            onClicked: goSheet.go()
        }
    }
}
