import QtQuick
import QtQuick.Controls
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Camera

// A studio slider: its label and value text over the track. Dragging sends at most one value
// every 80 ms and always the one it ends on; a double click on the label row sends the reset.
Column {
    id: control

    property string label: ""
    property string valueText: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property real resetValue: 0
    property bool centred: false
    // A glyph before the label; none when empty.
    property string iconText: ""
    signal sent(real value)

    spacing: 2
    Accessible.name: control.label

    StudioSliderPace {
        id: pace
        onSend: value => control.sent(value)
    }

    Item {
        width: control.width
        height: 22
        VelkIcon {
            id: sliderIcon
            objectName: "studioSliderIcon"
            visible: control.iconText !== ""
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            glyph: control.iconText
            size: 16
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        VelkText {
            x: sliderIcon.visible ? 4 + 16 + 6 : 4
            anchors.verticalCenter: parent.verticalCenter
            text: control.label
            size: 13
            weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        VelkText {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: control.valueText
            size: 12
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        MouseArea {
            anchors.fill: parent
            onDoubleClicked: pace.finished(control.resetValue)
        }
    }
    Slider {
        id: slider
        objectName: "studioSlider_" + control.label
        width: control.width
        height: 24
        padding: 0
        from: control.from
        to: control.to
        Binding on value {
            when: !slider.pressed
            value: control.value
        }
        Accessible.name: control.label
        onMoved: pace.moved(slider.value)
        onPressedChanged: if (!pressed) pace.finished(slider.value)
        background: Item {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - 1.5
            width: slider.availableWidth
            height: 3
            Rectangle {
                anchors.fill: parent
                radius: 1.5
                color: Qt.rgba(1, 1, 1, 0.18)
            }
            Rectangle {
                readonly property real zero: control.centred ? (0 - control.from) / (control.to - control.from) : 0
                x: Math.min(zero, slider.visualPosition) * parent.width
                width: Math.abs(slider.visualPosition - zero) * parent.width
                height: 3
                radius: 1.5
                color: "white"
            }
            Rectangle {
                visible: control.centred
                x: (0 - control.from) / (control.to - control.from) * parent.width - 1
                y: -3
                width: 2
                height: 9
                color: Qt.rgba(1, 1, 1, 0.5)
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: 16
            height: 16
            radius: 8
            color: "white"
        }
    }
}
