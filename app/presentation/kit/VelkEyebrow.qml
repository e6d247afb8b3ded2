import QtQuick
import Parvolan.Theme

// A section label in small capitals, with an optional item at its end.
Item {
    id: eyebrow

    property string label: ""
    property Component trailing: null

    implicitWidth: text.implicitWidth + (end.item ? end.implicitWidth + 8 : 0)
    implicitHeight: Math.max(text.implicitHeight, end.implicitHeight)
    Accessible.role: Accessible.Heading
    Accessible.name: eyebrow.label

    VelkText {
        id: text
        anchors.left: parent.left
        anchors.right: end.item ? end.left : parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: eyebrow.label.toUpperCase()
        role: "eyebrow"
        color: VelkTheme.colors.textTertiary
    }
    Loader {
        id: end
        sourceComponent: eyebrow.trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
