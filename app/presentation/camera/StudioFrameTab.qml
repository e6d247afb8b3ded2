import QtQuick
import QtQuick.Controls
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// The name tag, the frame, the clock and auto framing. Typing waits 350 ms after the last key
// before both lines go to the look together; leaving the tab drops an edit still waiting.
Column {
    id: tab

    required property VelkCameraStudio studio
    property bool roomy: false

    spacing: 8

    function takeOutside() {
        if (typing.running)
            return
        if (nameField.text !== tab.studio.tagName)
            nameField.text = tab.studio.tagName
        if (titleField.text !== tab.studio.tagTitle)
            titleField.text = tab.studio.tagTitle
    }
    Component.onCompleted: tab.takeOutside()
    Connections {
        target: tab.studio
        function onChanged() { tab.takeOutside() }
    }
    Timer {
        id: typing
        interval: 350
        onTriggered: tab.studio.setNames(nameField.text, titleField.text)
    }

    StudioHeading { text: "Name tag" }
    TextField {
        id: nameField
        objectName: "studioName"
        width: tab.width
        placeholderText: "Your name"
        onTextEdited: typing.restart()
    }
    TextField {
        id: titleField
        objectName: "studioTitleLine"
        width: tab.width
        placeholderText: "A second line (your role)"
        onTextEdited: typing.restart()
    }
    Flow {
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.tagStyles
            VelkCameraButton {
                required property var modelData
                objectName: "studioTag_" + modelData.name
                size: 36
                shortText: modelData.label
                active: modelData.selected
                tooltip: modelData.label
                onClicked: tab.studio.chooseTag(modelData.name)
            }
        }
    }
    StudioHeading { text: "Frame" }
    Flow {
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.choices
            VelkCameraButton {
                required property var modelData
                objectName: "studioChoice_" + modelData.name
                size: 36
                shortText: modelData.label
                active: modelData.selected
                tooltip: modelData.label
                onClicked: tab.studio.choose(modelData.name)
            }
        }
    }
    StudioToggle {
        width: tab.width
        title: "Clock"
        subtitle: "The time in the top corner"
        on: tab.studio.clock
        onToggled: on => tab.studio.setClock(on)
    }
    StudioToggle {
        width: tab.width
        title: "Auto framing"
        subtitle: "Zooms in on you and follows as you move"
        on: tab.studio.autoFrame
        onToggled: on => tab.studio.setAutoFrame(on)
    }
}
