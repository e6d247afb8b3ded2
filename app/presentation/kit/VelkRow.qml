import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// A list row: optional leading item, the title with a subtitle (or a `below` item), and an
// optional trailing item. Keyboard: Enter or Space taps it. `selected` tints it with the accent.
T.AbstractButton {
    id: row

    property string title: ""
    property string subtitle: ""
    property Component leading: null
    property Component trailing: null
    property Component below: null
    property bool destructive: false
    property bool dense: false
    property bool selected: false
    property bool tappable: true
    signal longPressed()

    implicitWidth: 360
    implicitHeight: Math.max(row.dense ? 56 : 64, content.implicitHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 10
    bottomPadding: 10
    focusPolicy: row.tappable ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: row.tappable
    onPressAndHold: row.longPressed()
    Keys.onReturnPressed: if (row.tappable) row.clicked()
    Accessible.role: Accessible.ListItem
    Accessible.name: row.subtitle === "" ? row.title : row.title + ", " + row.subtitle
    Accessible.selected: row.selected
    Accessible.onPressAction: row.clicked()

    background: Rectangle {
        color: row.selected ? Qt.alpha(VelkTheme.colors.accent, 0.12) : "transparent"
        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
        Rectangle {
            anchors.fill: parent
            color: VelkTheme.colors.text
            opacity: row.tappable ? (row.down ? 0.06 : row.hovered ? 0.03 : 0) : 0
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: 12
            color: "transparent"
            border.width: 2
            border.color: VelkTheme.colors.accentText
            visible: row.visualFocus
        }
    }
    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: row.leftPadding
        anchors.rightMargin: row.rightPadding
        anchors.topMargin: row.topPadding
        anchors.bottomMargin: row.bottomPadding
        implicitHeight: Math.max(lead.implicitHeight, texts.implicitHeight, trail.implicitHeight)
        Loader {
            id: lead
            sourceComponent: row.leading
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            anchors.left: lead.item ? lead.right : parent.left
            anchors.leftMargin: lead.item ? 14 : 0
            anchors.right: trail.item ? trail.left : parent.right
            anchors.rightMargin: trail.item ? 10 : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                width: parent.width
                text: row.title
                // Titles name files and devices: never markup.
                textFormat: Text.PlainText
                role: "label"
                size: 15
                weight: 500
                color: row.destructive ? VelkTheme.colors.danger : VelkTheme.colors.text
            }
            Loader {
                width: parent.width
                sourceComponent: row.below
                active: row.below !== null
            }
            VelkText {
                width: parent.width
                visible: row.below === null && row.subtitle !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
        }
        Loader {
            id: trail
            sourceComponent: row.trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
