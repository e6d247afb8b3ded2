import QtQuick
import QtQuick.Dialogs
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// What is behind the person: the kind, then its strength, scene or colour.
Column {
    id: tab

    required property VelkCameraStudio studio
    property bool roomy: false

    spacing: 8
    // Each kind's icon on its tile.
    readonly property var glyphs: ({
        off: VelkIcons.hideImage, blur: VelkIcons.blurOn, portrait: VelkIcons.person, spotlight: VelkIcons.highlight,
        colorPop: VelkIcons.colorize, scene: VelkIcons.landscape, color: VelkIcons.formatColorFill, photo: VelkIcons.image
    })

    StudioHeading { text: "Behind you" }
    Flow {
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.choices
            StudioOptionTile {
                required property var modelData
                objectName: "studioChoice_" + modelData.name
                roomy: tab.roomy
                glyph: tab.glyphs[modelData.name] ?? ""
                label: modelData.label
                selected: modelData.selected
                onClicked: tab.studio.choose(modelData.name)
            }
        }
    }
    StudioSlider {
        visible: tab.studio.backgroundSlider !== ""
        width: tab.width
        label: tab.studio.backgroundSlider
        value: tab.studio.backgroundAmount
        valueText: Math.round(tab.studio.backgroundAmount * 100) + "%"
        resetValue: 0.6
        onSent: value => tab.studio.setBackgroundAmount(value)
    }
    StudioHeading {
        visible: tab.studio.backgroundKind === "scene"
        text: "Scenes"
    }
    Flow {
        visible: tab.studio.backgroundKind === "scene"
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.backgroundKind === "scene" ? tab.studio.scenes : []
            StudioSwatch {
                required property var modelData
                objectName: "studioScene_" + modelData.name
                roomy: tab.roomy
                colors: modelData.colors
                name: modelData.label
                selected: modelData.selected
                onPicked: tab.studio.chooseScene(modelData.name)
            }
        }
    }
    StudioHeading {
        visible: tab.studio.backgroundKind === "color"
        text: "Colors"
    }
    Flow {
        visible: tab.studio.backgroundKind === "color"
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.backgroundKind === "color" ? tab.studio.colours : []
            StudioSwatch {
                required property var modelData
                roomy: tab.roomy
                colors: [modelData.color]
                name: modelData.name
                selected: modelData.selected
                onPicked: tab.studio.chooseColour(modelData.argb)
            }
        }
    }
    VelkCameraGlass {
        visible: tab.studio.backgroundKind === "photo"
        width: choose.implicitWidth + 16
        height: 58
        radius: 20
        VelkCameraButton {
            id: choose
            objectName: "studioChoosePhoto"
            anchors.centerIn: parent
            size: 42
            iconText: VelkIcons.image
            label: "Choose photo"
            tooltip: "Choose another photo"
            onClicked: photoPicker.open()
        }
    }
    Connections {
        target: tab.studio
        function onPhotoWanted() { photoPicker.open() }
    }
    FileDialog {
        id: photoPicker
        objectName: "studioPhotoPicker"
        title: "Choose photo"
        nameFilters: ["Pictures (*.jpg *.jpeg *.png *.webp *.bmp *.gif)"]
        onAccepted: tab.studio.keepPhoto(photoPicker.selectedFile)
    }
    VelkText {
        width: tab.width
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        maximumLineCount: 4
        text: "Finds you in the picture by itself. Works best with light on your face."
        size: 12
        color: Qt.rgba(1, 1, 1, 0.55)
    }
}
