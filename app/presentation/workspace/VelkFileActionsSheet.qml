import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// The actions of one file on a narrow window, where a menu at the pointer would be cramped:
// the file's picture, name and type at the top, four quick tiles, then large rows. Closes with
// the chosen action (as the file menu names it), or nothing.
Column {
    id: actionsSheet

    property var sheet: null
    property string path: ""
    property string name: ""
    property string typeLine: ""
    // What the caller can do with the file, as VelkFileMenus.fileActions takes it.
    property var given: ({})
    readonly property var content: VelkFileMenus.fileSheet(actionsSheet.path, actionsSheet.given)

    objectName: "fileActionsSheet"
    bottomPadding: 12

    function choose(value) {
        if (actionsSheet.sheet)
            actionsSheet.sheet.close(value)
    }

    Item {
        width: actionsSheet.width
        height: 52 + 14
        VelkPopIn {
            x: 20
            width: 52
            height: 52
            VelkFileThumb {
                width: 52
                height: 52
                path: actionsSheet.path
                size: 52
                radius: 14
                tile: true
                Accessible.ignored: true
            }
        }
        Column {
            x: 20 + 52 + 14
            width: parent.width - x - 20
            y: (52 - height) / 2
            spacing: 4
            VelkText {
                objectName: "fileActionsName"
                width: parent.width
                role: "title"
                textFormat: Text.PlainText
                text: actionsSheet.name
                Accessible.role: Accessible.Heading
                Accessible.name: actionsSheet.name
            }
            VelkText {
                objectName: "fileActionsType"
                width: parent.width
                role: "meta"
                color: VelkTheme.colors.textSecondary
                textFormat: Text.PlainText
                text: actionsSheet.typeLine
            }
        }
    }

    Row {
        id: quickRow
        x: 12
        width: actionsSheet.width - 24
        Repeater {
            model: actionsSheet.content.quick
            // qmllint disable unqualified
            delegate: VelkPress {
                id: quick
                required property var modelData
                objectName: "fileQuick:" + quick.modelData.value
                width: quickRow.width / Math.max(1, actionsSheet.content.quick.length)
                height: 8 + 48 + 6 + 18 + 8
                pressed: quickArea.pressed
                Accessible.role: Accessible.Button
                Accessible.name: quick.modelData.label
                Accessible.onPressAction: actionsSheet.choose(quick.modelData.value)
                Rectangle {
                    y: 8
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    radius: 14
                    color: VelkTheme.colors.surfaceHigh
                    VelkIcon {
                        anchors.centerIn: parent
                        glyph: quick.modelData.icon
                        size: 22
                        color: VelkTheme.colors.text
                    }
                }
                VelkText {
                    y: 8 + 48 + 6
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "label"
                    size: 12.5
                    text: quick.modelData.label
                }
                MouseArea {
                    id: quickArea
                    anchors.fill: parent
                    onClicked: actionsSheet.choose(quick.modelData.value)
                }
            }
        }
    }

    Item { width: 1; height: 10 }

    Repeater {
        model: actionsSheet.content.rows
        // qmllint disable unqualified
        delegate: Item {
            id: slot
            required property var modelData
            required property int index
            width: actionsSheet.width
            height: actionRow.height
            VelkReveal {
                width: slot.width
                height: slot.height
                index: slot.index
                distance: 10
                duration: 460
                VelkRow {
                    id: actionRow
                    objectName: "fileAction:" + slot.modelData.value
                    width: slot.width
                    title: slot.modelData.label
                    subtitle: slot.modelData.subtitle
                    destructive: !!slot.modelData.destructive
                    leading: Component {
                        VelkGlyph {
                            size: 40
                            iconText: slot.modelData.icon
                            tint: slot.modelData.destructive ? VelkTheme.colors.danger : "transparent"
                        }
                    }
                    trailing: Component {
                        VelkIcon { glyph: VelkIcons.chevronRight; size: 18; color: VelkTheme.colors.textTertiary }
                    }
                    onClicked: actionsSheet.choose(slot.modelData.value)
                }
            }
        }
    }
}
