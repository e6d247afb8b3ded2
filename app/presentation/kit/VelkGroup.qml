import QtQuick
import Parvolan.Theme

// Rows in one rounded surface, with a hairline indented 74 points between neighbours.
Rectangle {
    id: group

    default property alias rows: column.data

    implicitWidth: 360
    implicitHeight: column.implicitHeight
    radius: 20
    color: VelkTheme.colors.surface
    border.width: 1
    border.color: VelkTheme.colors.hairline
    clip: true
    Accessible.role: Accessible.List

    Column {
        id: column
        width: parent.width
        onChildrenChanged: group.layoutRows()
        Component.onCompleted: group.layoutRows()
    }
    Repeater {
        model: column.children.length > 1 ? column.children.length - 1 : 0
        // qmllint disable unqualified
        delegate: Rectangle {
            required property int index
            objectName: "divider"
            x: 74
            width: group.width - 74
            height: 1
            y: column.children[index + 1] ? column.children[index + 1].y : 0
            color: VelkTheme.colors.hairline
        }
    }
    function layoutRows() {
        for (let i = 0; i < column.children.length; ++i)
            column.children[i].width = Qt.binding(() => column.width)
    }
}
