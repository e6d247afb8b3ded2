import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// One item of a review: its picture, name, size, age and note, where it lies, and the tick
// circle (a lock for the copy that stays, an Uninstall button for a phone's application).
// `line` is one of the review model's item lines.
Item {
    id: row

    property var line: ({})
    property Component itemPicture: null
    readonly property bool toggles: !row.line.apps && !row.line.locked

    signal toggleWanted()
    signal uninstallWanted()

    implicitHeight: content.height + 16
    Accessible.role: row.toggles ? Accessible.CheckBox : Accessible.ListItem
    Accessible.name: row.line.name
    Accessible.description: row.line.meta
    Accessible.checkable: row.toggles
    Accessible.checked: row.toggles && row.line.picked
    Accessible.onPressAction: if (row.toggles) row.toggleWanted()
    Accessible.onToggleAction: if (row.toggles) row.toggleWanted()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: VelkTheme.colors.text
        opacity: tap.pressed ? 0.06 : tap.containsMouse ? 0.03 : 0
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        enabled: !row.line.apps
        onClicked: row.toggleWanted()
    }

    Row {
        id: content
        x: 4
        y: 8
        width: row.width - 8
        spacing: 12

        Item {
            id: picture
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter
            Loader {
                anchors.fill: parent
                sourceComponent: row.line.icon !== "" ? appIcon
                               : row.line.folder || row.line.apps ? kindTile
                               : row.itemPicture ? row.itemPicture
                               : fileThumb
                // The given picture reads the row's item line from here.
                property var line: row.line
            }
        }
        Component {
            id: appIcon
            Image {
                source: row.line.icon
                sourceSize.width: 44
                sourceSize.height: 44
                layer.enabled: true
                Accessible.ignored: true
            }
        }
        Component {
            id: kindTile
            VelkKindTile { size: 44; cornerRadius: 10; kind: row.line.tint; iconText: row.line.glyph }
        }
        Component {
            id: fileThumb
            VelkFileThumb { path: row.line.path; size: 44; radius: 10; modified: row.line.modified; Accessible.ignored: true }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - picture.width - trailing.width - 2 * content.spacing - 10 + 12
            VelkText {
                width: parent.width
                text: row.line.name
                role: "body"
                size: 14.5
                color: VelkTheme.colors.text
            }
            Item { width: 1; height: 2 }
            VelkText {
                width: parent.width
                text: row.line.meta
                role: "meta"
                size: 12
                color: row.line.locked ? VelkTheme.colors.success : VelkTheme.colors.textSecondary
            }
            VelkText {
                width: parent.width
                visible: row.line.place !== ""
                text: row.line.place
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textTertiary
            }
        }

        Item {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            width: row.line.apps ? uninstall.width : 24
            height: Math.max(24, row.line.apps ? uninstall.height : 24)
            VelkButton {
                id: uninstall
                visible: row.line.apps
                compact: true
                tone: "secondary"
                text: qsTr("Uninstall")
                loading: row.line.removing
                onClicked: row.uninstallWanted()
            }
            VelkIcon {
                anchors.centerIn: parent
                visible: !row.line.apps && row.line.locked
                glyph: VelkIcons.verifiedUser
                size: 20
                color: VelkTheme.colors.textTertiary
            }
            Rectangle {
                anchors.centerIn: parent
                visible: row.toggles
                width: 24
                height: 24
                radius: 12
                color: row.line.picked ? VelkTheme.colors.danger : "transparent"
                border.width: 1.6
                border.color: row.line.picked ? VelkTheme.colors.danger : VelkTheme.colors.textTertiary
                Behavior on color {
                    enabled: !VelkTheme.motion.animationsDisabled
                    ColorAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
                }
                VelkIcon {
                    anchors.centerIn: parent
                    visible: row.line.picked
                    glyph: VelkIcons.check
                    size: 16
                    color: "white"
                }
            }
        }
    }
}
