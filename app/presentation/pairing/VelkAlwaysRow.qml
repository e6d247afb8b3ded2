import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// "Always allow" with its explanation and a switch; a tap anywhere on the card, or Space, flips it.
VelkCard {
    id: row

    property bool value: false
    property string heading: qsTr("Always allow")
    property string label: ""

    signal flipped(bool on)

    tappable: true
    // The button's own check state is what screen readers are told: the control rewrites the
    // accessible checked and checkable flags from it whenever an assistive tool connects.
    checkable: true
    checked: row.value
    leftPadding: 14
    topPadding: 8
    rightPadding: 8
    bottomPadding: 8
    Accessible.role: Accessible.CheckBox
    Accessible.name: row.label === "" ? row.heading : row.heading + ", " + row.label
    // A press has already turned the check state; the owner's answer sets it again through
    // `value`, and an owner that keeps its value gets the old state back.
    onClicked: {
        row.flipped(!row.value)
        row.checked = Qt.binding(() => row.value)
    }

    Item {
        width: row.availableWidth
        height: Math.max(words.implicitHeight, 32)
        Column {
            id: words
            width: parent.width - knob.width - 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            VelkText {
                width: parent.width
                text: row.heading
                textFormat: Text.PlainText
                role: "label"
                size: 15
                weight: Font.DemiBold
            }
            VelkText {
                visible: row.label !== ""
                width: parent.width
                text: row.label
                textFormat: Text.PlainText
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 3
            }
        }
        // The switch: a track with a sliding knob.
        Rectangle {
            id: knob
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 46
            height: 28
            radius: 14
            color: row.value ? VelkTheme.colors.success : VelkTheme.colors.line
            Rectangle {
                width: 24
                height: 24
                radius: 12
                y: 2
                x: row.value ? parent.width - width - 2 : 2
                color: "white"
                Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(160) } }
            }
        }
    }
}
