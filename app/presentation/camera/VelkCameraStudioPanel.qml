import QtQuick
import QtQuick.Dialogs
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the panel's studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// The camera studio on the live pages' glass: its tabs (chips on top when narrow, a side column
// when 560 or wider), the current tab's choices, "clear all" while the look has an effect, and
// close. Each choice is the device's look at once and shows in the picture.
VelkCameraGlass {
    id: panel

    property string device: ""
    property string name: ""
    readonly property alias studio: studio
    readonly property bool wide: panel.width >= 560
    signal closeWanted()

    objectName: "cameraStudio"
    radius: 26

    VelkCameraStudio {
        id: studio
        device: panel.device
        onPhotoWanted: photoPicker.open()
    }
    // "Your photo" without one kept: one picture of the owner's; cancelling leaves the background.
    FileDialog {
        id: photoPicker
        objectName: "studioPhotoPicker"
        title: "Choose a background photo"
        nameFilters: ["Pictures (*.jpg *.jpeg *.png *.webp *.heic *.bmp *.gif)"]
        onAccepted: studio.usePhoto(photoPicker.selectedFile)
    }
    Component.onCompleted: studio.setOpen(true)
    Component.onDestruction: studio.setOpen(false)

    // Narrow: the tab chips, clear all and close in one row over the choices.
    Row {
        id: chips
        visible: !panel.wide
        x: 8
        y: 8
        spacing: 4
        Repeater {
            model: studio.tabs
            VelkCameraButton {
                required property var modelData
                objectName: "studioTab_" + modelData.tab
                size: 36
                shortText: modelData.label + (modelData.changed ? " •" : "")
                active: studio.tab === modelData.tab
                tooltip: modelData.description
                onClicked: studio.tab = modelData.tab
            }
        }
        VelkCameraButton {
            visible: studio.hasEffects
            size: 36
            iconText: VelkIcons.close
            shortText: "Clear"
            tooltip: "Remove every effect"
            onClicked: studio.clearAll()
        }
    }
    VelkCameraButton {
        visible: !panel.wide
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 8
        size: 36
        iconText: VelkIcons.close
        tooltip: "Close"
        onClicked: panel.closeWanted()
    }

    // Wide: a side column with the studio's name and its tabs.
    Column {
        id: side
        visible: panel.wide
        x: 18
        y: 20
        width: 196 - 30
        spacing: 6
        VelkText { text: "Studio"; size: 15; weight: Font.DemiBold; color: "white" }
        VelkText {
            width: parent.width
            text: panel.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            size: 11.5
            color: Qt.rgba(1, 1, 1, 0.55)
        }
        Item { width: 1; height: 10 }
        Repeater {
            model: studio.tabs
            VelkCameraButton {
                required property var modelData
                objectName: "studioSideTab_" + modelData.tab
                width: side.width
                size: 38
                shortText: modelData.label + (modelData.changed ? " •" : "")
                active: studio.tab === modelData.tab
                tooltip: modelData.description
                onClicked: studio.tab = modelData.tab
            }
        }
        Item { width: 1; height: 10 }
        VelkCameraButton {
            visible: studio.hasEffects
            width: side.width
            size: 38
            shortText: "Clear all"
            tooltip: "Remove every effect"
            onClicked: studio.clearAll()
        }
    }
    Rectangle {
        visible: panel.wide
        x: 196
        width: 1
        height: parent.height
        color: Qt.rgba(1, 1, 1, 0.08)
    }
    Column {
        visible: panel.wide
        x: 196 + 24
        y: 18
        width: panel.width - 196 - 24 - 60
        spacing: 2
        VelkText {
            objectName: "studioTitle"
            text: studio.tabLabel
            size: 22
            weight: Font.DemiBold
            color: "white"
        }
        VelkText {
            width: parent.width
            text: studio.tabDescription
            wrapMode: Text.Wrap
            size: 12
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }
    VelkCameraButton {
        visible: panel.wide
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 18
        size: 36
        iconText: VelkIcons.close
        tooltip: "Close (Esc)"
        onClicked: panel.closeWanted()
    }

    // The current tab's choices.
    Flickable {
        id: content
        x: panel.wide ? 196 + 24 : 14
        y: panel.wide ? 96 : 56
        width: panel.width - content.x - (panel.wide ? 24 : 14)
        height: panel.height - content.y - 14
        clip: true
        contentHeight: choices.implicitHeight
        Column {
            id: choices
            width: content.width
            spacing: 10
            Flow {
                width: content.width
                spacing: 8
                Repeater {
                    model: studio.choices
                    Item {
                        id: choice
                        required property var modelData
                        objectName: "studioChoice_" + modelData.name
                        readonly property bool tiled: modelData.cell >= 0 && studio.strip !== ""
                        width: choice.tiled ? 88 : pill.implicitWidth
                        height: choice.tiled ? 108 : pill.implicitHeight
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Image {
                            id: tile
                            visible: choice.tiled
                            width: 88
                            height: 88
                            source: choice.tiled ? studio.strip : ""
                            sourceClipRect: Qt.rect(choice.modelData.cell * studio.stripCell
                                                    + (studio.stripCell - Math.min(studio.stripCell, studio.stripHeight)) / 2,
                                                    0, Math.min(studio.stripCell, studio.stripHeight), studio.stripHeight)
                            fillMode: Image.PreserveAspectCrop
                            Rectangle {
                                anchors.fill: parent
                                color: "transparent"
                                radius: 12
                                border.width: choice.modelData.selected ? 2 : 0
                                border.color: "white"
                            }
                        }
                        VelkCameraButton {
                            id: pill
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: choice.tiled ? 20 : 36
                            shortText: choice.modelData.label
                            active: choice.modelData.selected
                            tooltip: choice.modelData.label
                            onClicked: studio.choose(choice.modelData.name)
                        }
                        MouseArea {
                            visible: choice.tiled
                            width: 88
                            height: 88
                            onClicked: studio.choose(choice.modelData.name)
                        }
                    }
                }
            }
            // A photo in force: another one can be picked.
            VelkCameraButton {
                objectName: "studioChoosePhoto"
                visible: studio.tab === "background" && studio.photoShown
                size: 42
                iconText: VelkIcons.image
                shortText: "Choose photo"
                tooltip: "Choose another photo"
                onClicked: photoPicker.open()
            }
        }
    }
}
