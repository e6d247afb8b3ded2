import QtQuick
import Parvolan.Theme
import Parvolan.Kit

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
                textFormat: Text.PlainText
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
                textFormat: Text.PlainText
                role: "meta"
                color: VelkTheme.colors.textSecondary
            }
        }
    }
    Column {
        id: list

        property bool wrapping: false

        // Each row moves into an entrance of its own, which plays once: the rows rise 10 in one
        // after another. Every row and entrance is moved to the end in turn, which keeps their
        // order. A Repeater stays where it is (it has no size), so that the rows it makes land
        // in this column and are wrapped in turn.
        function wrapRows() {
            list.wrapping = true
            let index = 0
            for (const row of Array.from(list.children)) {
                if (row instanceof Repeater)
                    continue
                if (row.objectName === "sheetRowEntrance") {
                    row.parent = null
                    row.parent = list
                    ++index
                    continue
                }
                const entrance = entranceComponent.createObject(list, { index: index++ })
                entrance.width = Qt.binding(() => list.width)
                entrance.visible = Qt.binding(() => row.visible)
                row.parent = entrance.stage
                // It keeps the place the column gave it; in the entrance it starts at the top.
                row.x = 0
                row.y = 0
                row.width = Qt.binding(() => entrance.width)
            }
            list.wrapping = false
        }

        width: body.width
        onChildrenChanged: if (!list.wrapping) wrapSoon.restart()
    }
    // Later, not inside the change itself: the row may still be in the middle of being made.
    Timer {
        id: wrapSoon
        interval: 0
        onTriggered: list.wrapRows()
    }
    Component {
        id: entranceComponent
        VelkReveal {
            id: entrance
            objectName: "sheetRowEntrance"
            distance: 10
            duration: 460
            // A row taken away (a Repeater's model changed) takes its entrance with it.
            Connections {
                target: entrance.stage
                function onChildrenChanged() {
                    if (entrance.stage.children.length === 0)
                        entrance.destroy()
                }
            }
        }
    }
}
