import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Remote

// Delegates here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The items trashed on a connected device, which it keeps in its hidden trash folder. Tapping
// one closes the sheet with its id, and the page restores it to where it was.
Item {
    id: trash

    property var sheet: null
    property VelkRemoteFolder folder: null
    readonly property bool loading: list.loading
    readonly property var items: list.items
    readonly property string error: list.error
    readonly property real available: trash.sheet ? trash.sheet.height : 700

    objectName: "remoteTrash"
    implicitHeight: body.implicitHeight

    VelkRemoteTrash {
        id: list
        folder: trash.folder
        Component.onCompleted: list.load()
    }

    // The rows below change while the list loads, so they stay out of the sheet body, whose
    // rows rise in once, as they were when the sheet opened.
    Column {
        id: body
        width: trash.width
        bottomPadding: 12

        VelkSheetBody {
            width: body.width
            bottomPadding: 0
            title: qsTr("Recently deleted")
            subtitle: qsTr("Restore files to where they were")
        }
        Item {
            visible: trash.loading
            width: body.width
            height: 64
            VelkSpinner { anchors.centerIn: parent }
        }
        VelkEmpty {
            objectName: "remoteTrashEmpty"
            visible: !trash.loading && trash.items.length === 0
            width: body.width
            title: trash.error !== "" ? qsTr("Connection needs attention") : qsTr("Trash is empty")
            body: trash.error !== "" ? trash.error : qsTr("Files moved to trash on the other device show up here.")
        }
        Flickable {
            visible: trash.items.length > 0
            width: body.width
            height: Math.min(rows.height, 0.55 * trash.available)
            contentHeight: rows.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: rows
                width: body.width
                Repeater {
                    model: trash.items
                    delegate: VelkRow {
                        id: item
                        required property var modelData
                        objectName: "remoteTrash:" + item.modelData.name
                        width: rows.width
                        dense: true
                        title: item.modelData.name
                        subtitle: item.modelData.path
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Restore %1").arg(item.modelData.name)
                        leading: Component { VelkKindTile { kind: item.modelData.kind; size: 36 } }
                        trailing: Component { VelkIcon { text: VelkIcons.sync; size: 20 } }
                        onClicked: if (trash.sheet) trash.sheet.close(item.modelData.id)
                    }
                }
            }
        }
    }
}
