import QtQuick
import QtQuick.Dialogs
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices
import Parvolan.Assistant

// The settings card of the assistant: reading inside files with its progress, and below it
// smart answers from the on-device model, shown only where a model can run.
VelkCard {
    id: card

    property VelkAskSettings settings: VelkAskSettings {}

    objectName: "askSettingsCard"
    padding: 20
    height: column.height + 40

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            width: parent.width
            height: searchSwitch.height
            VelkText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - searchSwitch.width - 12
                text: qsTr("Search inside files")
                role: "label"
            }
            VelkSwitch {
                id: searchSwitch
                objectName: "searchInsideSwitch"
                anchors.right: parent.right
                checked: card.settings.searching
                Accessible.name: qsTr("Search inside files")
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => card.settings.searching)
                    card.settings.setSearching(wanted)
                }
            }
        }
        Item { width: 1; height: 4 }
        VelkText {
            width: parent.width
            wrapMode: Text.Wrap
            role: "bodySmall"
            color: VelkTheme.colors.textSecondary
            text: qsTr("Reads the words in documents, PDFs and photos on this device, so search and Ask find them. Nothing leaves it.")
        }
        Item { width: 1; height: 14 }
        Rectangle {
            width: parent.width
            height: 4
            radius: 3
            color: VelkTheme.colors.surfaceRaised
            Rectangle {
                objectName: "askReadingBar"
                height: parent.height
                radius: 3
                width: parent.width * card.settings.progress
                color: card.settings.resting ? VelkTheme.colors.textSecondary : VelkTheme.colors.success
                Behavior on width {
                    NumberAnimation {
                        duration: VelkTheme.motion.scaled(420)
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        VelkText {
            objectName: "askReadingStatus"
            width: parent.width
            wrapMode: Text.Wrap
            role: "meta"
            color: VelkTheme.colors.textTertiary
            text: card.settings.status
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: qsTr("Updates as files are read")
        }

        Column {
            objectName: "smartAnswers"
            visible: card.settings.smartShown
            width: parent.width
            topPadding: 18
            Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
            Item { width: 1; height: 14 }
            Item {
                width: parent.width
                height: smartSwitch.height
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - smartSwitch.width - 12
                    text: qsTr("Smart answers")
                    role: "label"
                }
                VelkSwitch {
                    id: smartSwitch
                    objectName: "smartAnswersSwitch"
                    anchors.right: parent.right
                    checked: card.settings.smartOn
                    Accessible.name: qsTr("Smart answers")
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => card.settings.smartOn)
                        if (wanted)
                            card.settings.turnSmartOn()
                        else
                            card.settings.turnSmartOff()
                    }
                }
            }
            Item { width: 1; height: 4 }
            VelkText {
                objectName: "smartAnswersStatus"
                width: parent.width
                wrapMode: Text.Wrap
                role: "bodySmall"
                color: card.settings.smartFailed ? VelkTheme.colors.warning : VelkTheme.colors.textSecondary
                text: card.settings.smartStatus
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // The model comes from a file the person already has: no model ships with the program. One
    // in their Downloads folder is taken as it is; else they pick it.
    Connections {
        target: card.settings
        function onPickWanted() { modelPicker.open() }
    }
    FileDialog {
        id: modelPicker
        objectName: "modelPicker"
        title: qsTr("Pick the model file")
        nameFilters: [qsTr("Model files (*.gguf)")]
        onAccepted: card.settings.installPicked(String(modelPicker.selectedFile))
    }
}
