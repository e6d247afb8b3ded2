import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// The sheet in which the owner ticks files and folders under the storage root (only files with
// `filesOnly`). Opened through the overlay host with { root, picked, filesOnly }; closes with the
// ticked paths in the order they were ticked, or null when cancelled. Keyboard: Tab walks the
// rows and their pick controls, Enter opens a folder or ticks a file, Space on a pick control
// ticks it.
FocusScope {
    id: picker

    property var sheet: null
    property string root: ""
    property var picked: []
    // Folders open but cannot be ticked (a send takes files only).
    property bool filesOnly: false

    implicitHeight: column.implicitHeight
    height: implicitHeight

    VelkItemsPickerModel {
        id: pickModel
        // The choice first: setting the root opens it.
        Component.onCompleted: {
            pickModel.filesOnly = picker.filesOnly
            pickModel.picked = picker.picked
            pickModel.root = picker.root
        }
    }

    Column {
        id: column
        width: picker.width

        // Header
        Item {
            width: parent.width
            height: header.height + 8
            Row {
                id: header
                x: 20
                width: parent.width - 40
                spacing: 14
                VelkPopIn {
                    width: 44
                    height: 44
                    bouncy: true
                    VelkGlyph { size: 44; iconText: VelkIcons.checkBox; tint: VelkTheme.colors.accentText }
                }
                Column {
                    width: parent.width - 58
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    VelkText {
                        width: parent.width
                        text: qsTr("Choose what to share")
                        role: "title"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    VelkText {
                        objectName: "pickerPlace"
                        width: parent.width
                        text: pickModel.placeText
                        textFormat: Text.PlainText
                        role: "meta"
                        color: VelkTheme.colors.textSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }

        // The up row folds away at the root.
        Item {
            width: parent.width
            height: pickModel.atRoot ? 0 : upRow.implicitHeight
            clip: true
            Behavior on height {
                NumberAnimation {
                    duration: VelkTheme.motion.scaled(260)
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
            }
            VelkRow {
                id: upRow
                objectName: "pickerUp"
                width: parent.width
                dense: true
                visible: !pickModel.atRoot
                title: pickModel.upText
                leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.upload } }
                onClicked: pickModel.up()
            }
        }

        // Body: the error, loading, empty or the list.
        Item {
            id: body
            width: parent.width
            readonly property real cap: Math.max(160, (picker.Window.height > 0 ? picker.Window.height : 720) * 0.82 - 220)
            height: pickModel.error !== "" || pickModel.loading || pickModel.entries.length === 0
                    ? message.implicitHeight
                    : Math.min(list.contentHeight, body.cap)
            clip: true

            VelkText {
                id: message
                objectName: "pickerMessage"
                width: parent.width
                visible: !pickModel.loading && (pickModel.error !== "" || pickModel.entries.length === 0)
                topPadding: 24
                bottomPadding: 24
                leftPadding: 20
                rightPadding: 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: pickModel.error !== "" ? pickModel.error : qsTr("This folder is empty.")
                textFormat: Text.PlainText
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
            }
            VelkSpinner {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 32
                size: 26
                visible: pickModel.loading
                running: pickModel.loading
            }
            ListView {
                id: list
                objectName: "pickerList"
                width: parent.width
                height: parent.height
                visible: !pickModel.loading && pickModel.error === "" && pickModel.entries.length > 0
                model: pickModel.entries
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: false
                // The move's direction shows as a short slide.
                Connections {
                    target: pickModel
                    function onFolderChanged() { slide.restart() }
                }
                NumberAnimation {
                    id: slide
                    target: list
                    property: "x"
                    from: (pickModel.forward ? 0.06 : -0.06) * list.width
                    to: 0
                    duration: VelkTheme.motion.scaled(260)
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
                delegate: VelkRow {
                    id: entryRow
                    required property var modelData
                    required property int index
                    objectName: "pickerRow-" + modelData.name
                    width: ListView.view.width
                    dense: true
                    title: modelData.name
                    subtitle: modelData.subtitle
                    // Read through the model, so a tick changes the rows without rebuilding them.
                    readonly property bool isOn: { pickModel.picked; return pickModel.isOn(modelData.path) }
                    readonly property bool isCovered: { pickModel.picked; return pickModel.isCovered(modelData.path) }
                    selected: entryRow.isOn
                    leading: Component {
                        Item {
                            width: 40
                            height: 40
                            VelkFolderArt { anchors.centerIn: parent; size: 36; visible: entryRow.modelData.folder }
                            VelkKindTile {
                                anchors.centerIn: parent
                                size: 36
                                visible: !entryRow.modelData.folder
                                kind: entryRow.modelData.kind
                            }
                        }
                    }
                    // A folder in a files-only picker only opens: it has no pick control.
                    trailing: entryRow.modelData.pickable ? entryRow.pickDot : null
                    readonly property Component pickDot: Component {
                        VelkPickDot {
                            objectName: "pickerDot-" + entryRow.modelData.name
                            name: entryRow.modelData.name
                            on: entryRow.isOn
                            covered: entryRow.isCovered
                            onToggled: pickModel.toggle(entryRow.modelData.path)
                        }
                    }
                    onClicked: {
                        if (modelData.folder)
                            pickModel.open(modelData.path, true)
                        else if (!entryRow.isCovered)
                            pickModel.toggle(modelData.path)
                    }
                }
            }
        }

        // Footer
        Row {
            x: 20
            width: parent.width - 40
            topPadding: 12
            bottomPadding: 8
            spacing: 12
            VelkButton {
                objectName: "pickerCancel"
                width: (parent.width - 12) / 2
                tone: "secondary"
                text: qsTr("Cancel")
                onClicked: if (picker.sheet) picker.sheet.close(null)
            }
            VelkButton {
                objectName: "pickerShare"
                width: (parent.width - 12) / 2
                tone: "signal"
                text: pickModel.shareText
                actionable: pickModel.picked.length > 0
                enabled: pickModel.picked.length > 0
                onClicked: if (picker.sheet) picker.sheet.close(pickModel.picked)
            }
        }
    }
}
