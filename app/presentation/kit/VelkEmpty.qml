import QtQuick
import Parvolan.Theme

// The empty state of a page: a tilted tile in the pale tint of `kind` (a kind name: "folder",
// "received" …) that pops in, a title, a line of text and an optional action below. `iconText`
// replaces the kind's glyph on the tile.
Item {
    id: empty

    property string title: ""
    property string body: ""
    property string kind: "other"
    property string iconText: ""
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
            VelkKindTile {
                objectName: "emptyTile"
                anchors.centerIn: parent
                size: 76
                rotation: -0.18 * 180 / Math.PI
                kind: empty.kind
                iconText: empty.iconText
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
