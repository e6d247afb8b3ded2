import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Workspace

// The top of a file page above its items: the heading, the collection tabs and, on "My files",
// the places.
Column {
    id: header

    required property VelkWorkspacePage page
    property string collection: ""
    // The page is coming in: the place tiles rise in as its item tiles do.
    property bool revealing: false

    signal collectionPicked(string value)
    signal openFolder(string path)
    // A place's menu, at a point of the place item.
    signal placeMenu(var place, Item item, point at)

    topPadding: header.page.narrow ? 16 : 22

    Item {
        x: header.page.pad
        width: header.width - 2 * header.page.pad
        height: heading.height
        VelkFolderArt {
            id: art
            visible: header.page.folder !== ""
            size: header.page.narrow ? 52 : 68
            tint: header.page.folderTint
            symbol: header.page.folderSymbol
            // Where the art of the folder's tile or row lands when the folder opens.
            readonly property VelkHeroTag hero: VelkHeroTag { tag: "pv-heading:" + header.page.folder; item: art }
            anchors.verticalCenter: heading.verticalCenter
        }
        Column {
            id: heading
            x: art.visible ? art.width + (header.page.narrow ? 12 : 20) : 0
            width: parent.width - x
            spacing: 7
            VelkText {
                objectName: "pageTitle"
                width: parent.width
                role: "display"
                size: header.page.narrow ? (header.page.folder !== "" ? 26 : 28) : 32
                weight: Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: header.page.title
                Accessible.role: Accessible.Heading
                Accessible.name: header.page.title
            }
            VelkText {
                visible: text !== ""
                width: parent.width
                role: "meta"
                size: 12.5
                color: VelkTheme.colors.textSecondary
                textFormat: Text.PlainText
                text: header.page.subtitle
            }
        }
    }
    Item { width: 1; height: header.page.narrow ? 16 : 20 }
    VelkUnderlineTabs {
        objectName: "collectionTabs"
        x: header.page.pad
        width: Math.min(implicitWidth, header.width - 2 * header.page.pad)
        tabs: [
            { value: "", label: qsTr("All files") },
            { value: "Photos", label: qsTr("Photos") },
            { value: "Videos", label: qsTr("Videos") },
            { value: "Documents", label: qsTr("Documents") },
            { value: "Audio", label: qsTr("Audio") },
            { value: "Code", label: qsTr("Code") },
        ]
        value: header.collection
        onPicked: function (value) { header.collectionPicked(value) }
    }
    Item { width: 1; height: header.page.narrow ? 20 : 24 }
    Column {
        visible: header.page.showPlaces
        x: header.page.pad
        width: header.width - 2 * header.page.pad
        VelkText {
            role: "titleSmall"
            size: 15
            text: qsTr("Your folders")
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: header.page.grid ? 14 : 6 }
        Flow {
            id: places
            readonly property int columns: Math.max(1, Math.ceil(width / (250 + spacing)))
            readonly property real tileWidth: header.page.grid ? (width - (columns - 1) * spacing) / columns : width
            width: parent.width
            spacing: header.page.narrow ? 12 : 16
            Repeater {
                model: header.page.showPlaces ? header.page.places : []
                Item {
                    id: placeTile
                    required property var modelData
                    required property int index
                    width: places.tileWidth
                    height: header.page.grid ? (header.page.narrow ? 140 : 152) : 67
                    VelkReveal {
                        anchors.fill: parent
                        index: placeTile.index
                        animate: header.revealing && header.page.grid
                        VelkPlaceItem {
                            id: placeItem
                            place: placeTile.modelData
                            asRow: !header.page.grid
                            width: placeTile.width
                            height: placeTile.height
                            onOpen: header.openFolder(placeTile.modelData.path)
                            onMenuAsked: function (at) { header.placeMenu(placeTile.modelData, placeItem, at) }
                        }
                    }
                }
            }
        }
        Item { width: 1; height: header.page.narrow ? 28 : 34 }
    }    // An index build failed while an older one is shown: the page says the details may be old
    // and offers to build again. A live region, so a screen reader hears it when it comes.
    Item {
        objectName: "staleNotice"
        visible: header.page.staleIndex
        x: header.page.pad
        width: header.width - 2 * header.page.pad
        height: visible ? retry.height + 12 : 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: notice.text
        VelkText {
            id: notice
            anchors.left: parent.left
            anchors.right: retry.left
            anchors.rightMargin: 8
            anchors.verticalCenter: retry.verticalCenter
            role: "meta"
            size: 12
            color: VelkTheme.colors.textSecondary
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: qsTr("File details could not refresh. Showing previous results.")
        }
        VelkButton {
            id: retry
            objectName: "retryButton"
            anchors.right: parent.right
            tone: "ghost"
            compact: true
            text: qsTr("Retry")
            onClicked: VelkWorkspace.startRefresh()
        }
    }
}
