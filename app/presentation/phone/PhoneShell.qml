pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The frame of a phone page in its window: a header (back or the page's icon, title over
// subtitle, the page's actions), a hairline, then the body. Esc and Ctrl+W close the window.
FocusScope {
    id: shell

    property string title: ""
    property string subtitle: ""
    property string iconText: ""
    // With a way back the header starts with a back button; it asks `backAsked`.
    property bool canGoBack: false
    default property alias body: holder.data
    property alias actions: actionRow.data

    signal closeAsked()
    signal backAsked()

    focus: true
    Keys.onEscapePressed: shell.closeAsked()
    Shortcut { sequences: ["Ctrl+W"]; onActivated: shell.closeAsked() }

    Item {
        id: header
        objectName: "phoneHeader"
        width: parent.width
        height: 56
        Row {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            width: parent.width - 20 - actionRow.width
            VelkIconButton {
                visible: shell.canGoBack
                anchors.verticalCenter: parent.verticalCenter
                iconText: VelkIcons.arrowBack
                tooltip: qsTr("Back")
                onClicked: shell.backAsked()
            }
            VelkIcon {
                visible: !shell.canGoBack
                anchors.verticalCenter: parent.verticalCenter
                glyph: shell.iconText
                size: 22
                color: VelkTheme.colors.accentText
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 60
                VelkText {
                    objectName: "phoneTitle"
                    width: parent.width
                    role: "title"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: shell.title
                }
                VelkText {
                    objectName: "phoneSubtitle"
                    width: parent.width
                    role: "meta"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: VelkTheme.colors.textSecondary
                    text: shell.subtitle
                }
            }
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
    Rectangle { id: rule; y: header.height; width: parent.width; height: 1; color: VelkTheme.colors.hairline }
    Item {
        id: holder
        y: rule.y + 1
        width: parent.width
        height: parent.height - y
    }
}
