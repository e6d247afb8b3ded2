import QtQuick
import QtQuick.Controls
import Parvolan.Kit

// A studio switch with its title and the line that says what it does.
Item {
    id: toggle

    property string title: ""
    property string subtitle: ""
    property bool on: false
    signal toggled(bool on)

    implicitHeight: 52
    Accessible.name: toggle.title

    Column {
        anchors.left: parent.left
        anchors.right: flip.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        VelkText {
            text: toggle.title
            size: 13.5
            weight: Font.DemiBold
            color: "white"
        }
        VelkText {
            width: parent.width
            text: toggle.subtitle
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            maximumLineCount: 4
            size: 12
            color: Qt.rgba(1, 1, 1, 0.55)
        }
    }
    Switch {
        id: flip
        objectName: "studioToggle_" + toggle.title
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: toggle.on
        Accessible.name: toggle.title
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => toggle.on)
            toggle.toggled(wanted)
        }
    }
}
