import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A two-way choice about running sound: its title and two segments; `value` true selects the first.
Item {
    id: choice

    property string title: ""
    property string first: ""
    property string second: ""
    property bool value: true
    signal chosen(bool value)

    objectName: "soundChoice"
    implicitWidth: 320
    implicitHeight: Math.max(label.implicitHeight, segments.implicitHeight) + 8

    VelkText {
        id: label
        y: 6
        anchors.left: parent.left
        anchors.right: segments.left
        anchors.rightMargin: 8
        anchors.verticalCenter: segments.verticalCenter
        role: "label"
        size: 13.5
        textFormat: Text.PlainText
        text: choice.title
    }
    VelkSegmented {
        id: segments
        y: 6
        anchors.right: parent.right
        // A longer option (a device's name, "This computer only") widens it, up to half the
        // row, rather than stacking the two options.
        width: Math.max(210, Math.min(segments.fitWidth, choice.width / 2))
        small: true
        options: [{ value: true, label: choice.first }, { value: false, label: choice.second }]
        value: choice.value
        onPicked: (value) => choice.chosen(value)
    }
}
