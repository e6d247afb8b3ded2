import QtQuick
import Parvolan.Theme

// The usual body of a sheet: a header with an optional leading item, the title and a
// subtitle, then the rows, which rise in one after another.
Column {
    id: body

    property string title: ""
    property string subtitle: ""
    property Component leading: null
    default property alias rows: list.data

    bottomPadding: 12

    Item {
        visible: body.title !== ""
        width: body.width
        height: header.implicitHeight + 12
        Loader {
            id: lead
            x: 20
            y: 2
            sourceComponent: body.leading
        }
        Column {
            id: header
            y: 2
            x: lead.item ? 20 + lead.width + 14 : 20
            width: body.width - x - 20
            spacing: 3
            VelkText {
                width: parent.width
                text: body.title
                role: "title"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                Accessible.role: Accessible.Heading
                Accessible.name: body.title
            }
            VelkText {
                width: parent.width
                visible: body.subtitle !== ""
                text: body.subtitle
                role: "meta"
                color: VelkTheme.colors.textSecondary
            }
        }
    }
    Column {
        id: list
        width: body.width
        onChildrenChanged: {
            for (let i = 0; i < list.children.length; ++i)
                list.children[i].width = Qt.binding(() => list.width)
        }
    }
}
