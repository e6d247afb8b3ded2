import QtQuick

// A label and its value side by side: the label in a 92-point column.
Item {
    id: fact

    property string label: ""
    property string value: ""

    implicitWidth: 92 + valueText.implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight) + 18
    Accessible.role: Accessible.StaticText
    Accessible.name: fact.label + ": " + fact.value

    VelkEyebrow {
        id: labelText
        y: 9
        width: 92
        label: fact.label
    }
    VelkText {
        id: valueText
        x: 92
        y: 9
        width: parent.width - 92
        text: fact.value
        // Values are often names and paths from the disk or from other devices.
        textFormat: Text.PlainText
        role: "body"
        wrapMode: Text.Wrap
        maximumLineCount: 4
    }
}
