import QtQuick
import Parvolan.Theme

// The empty state of a page: a tilted kind tile that pops in, a title, a line of text and an
// optional action below.
Item {
    id: empty

    property string title: ""
    property string body: ""
    property string iconText: VelkIcons.folderOpen
    property color tint: VelkTheme.colors.accent2
    property Component action: null

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.StaticText
    Accessible.name: empty.title + ". " + empty.body

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 0
        VelkPopIn {
            anchors.horizontalCenter: parent.horizontalCenter
            startScale: 0.86
            width: 92
            height: 92
            Rectangle {
                anchors.centerIn: parent
                width: 76; height: 76
                radius: 0.3 * 76
                rotation: -0.18 * 180 / Math.PI
                color: empty.tint
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: empty.iconText
                    size: 0.48 * 76
                    color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.82)
                }
            }
            Rectangle {
                x: 62; y: 62
                width: 26; height: 26; radius: 13
                border.width: 3
                border.color: VelkTheme.colors.background
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: VelkTheme.colors.accent }
                    GradientStop { position: 1; color: VelkTheme.colors.accent2 }
                }
            }
        }
        Item { width: 1; height: 20 }
        VelkText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: empty.title
            role: "title"
        }
        Item { width: 1; height: 6 }
        VelkText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: empty.body
            role: "bodySmall"
            size: 14
            color: VelkTheme.colors.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 3
        }
        Item { width: 1; height: empty.action ? 20 : 0 }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: empty.action
        }
    }
}
