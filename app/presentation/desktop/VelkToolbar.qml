import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Workspace

// The 52-pixel bar over the pages: back and forward, the title or the open folder's crumbs, the
// search field on pages that can be searched, and the new-tab and settings buttons. Its empty
// parts move the window.
Item {
    id: toolbar

    property VelkTabs tabs: null
    property VelkWindowBridge bridge: null
    property real leading: 12
    signal settingsWanted()
    // Return in the search field: the text goes to the assistant.
    signal askWanted(string text)

    function focusSearch() {
        VelkWorkspace.dockSearch.open()
        search.forceActiveFocus()
    }

    // The search belongs to the tab in front: another tab, or a page that cannot be searched,
    // starts without it.
    readonly property int tabInFront: toolbar.tabs ? toolbar.tabs.current : -1
    readonly property bool searchable: toolbar.tabs !== null && toolbar.tabs.searchable
    onTabInFrontChanged: VelkWorkspace.dockSearch.close()
    onSearchableChanged: if (!toolbar.searchable) VelkWorkspace.dockSearch.close()
    // The dock's field edits the same text; whatever changed it, this field shows it.
    Connections {
        target: VelkWorkspace.dockSearch
        function onTextChanged() {
            if (search.text !== VelkWorkspace.dockSearch.text)
                search.text = VelkWorkspace.dockSearch.text
        }
    }

    height: 52

    Rectangle {
        anchors.fill: parent
        color: VelkTheme.colors.background
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: VelkTheme.colors.hairline
            opacity: toolbar.tabs && toolbar.tabs.scrolled ? 1 : 0
        }
        VelkDragArea { anchors.fill: parent; bridge: toolbar.bridge }
    }

    Row {
        id: row
        x: toolbar.leading
        width: toolbar.width - toolbar.leading - 10
        height: parent.height
        spacing: 0

        VelkToolButton {
            objectName: "backButton"
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.chevronLeft
            iconSize: 22
            tooltip: qsTr("Back  Ctrl+[")
            actionable: toolbar.tabs !== null && toolbar.tabs.canBack
            onClicked: toolbar.tabs.back()
        }
        VelkToolButton {
            objectName: "forwardButton"
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.chevronRight
            iconSize: 22
            tooltip: qsTr("Forward  Ctrl+]")
            actionable: toolbar.tabs !== null && toolbar.tabs.canForward
            onClicked: toolbar.tabs.goForward()
        }
        Item { width: 8; height: 1 }

        Item {
            id: titleArea
            width: row.width - 68 - 16 - actions.width
            height: parent.height

            VelkText {
                objectName: "toolbarTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: toolbar.tabs !== null && toolbar.tabs.folder === ""
                text: toolbar.tabs ? toolbar.tabs.title : ""
                textFormat: Text.PlainText
                role: "label"
                size: 14
                weight: Font.DemiBold
            }
            VelkBreadcrumb {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: toolbar.tabs !== null && toolbar.tabs.folder !== ""
                tabs: toolbar.tabs
            }
        }
        Item { width: 8; height: 1 }

        Row {
            id: actions
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            VelkSearchField {
                id: search
                objectName: "shellSearch"
                width: 220
                compact: true
                hint: qsTr("Search or ask")
                visible: toolbar.searchable
                // Typing filters the file pages by name as the text changes; Return asks the
                // assistant.
                onEdited: text => VelkWorkspace.dockSearch.text = text
                onSubmitted: text => { if (text.trim() !== "") toolbar.askWanted(text) }
            }
            VelkToolButton {
                objectName: "newTabButton"
                iconText: VelkIcons.add
                tooltip: qsTr("New Tab  Ctrl+T")
                actionable: toolbar.tabs !== null && toolbar.tabs.canNewTab
                onClicked: toolbar.tabs.newTab()
            }
            VelkToolButton {
                objectName: "settingsButton"
                iconText: VelkIcons.settings
                tooltip: qsTr("Settings")
                onClicked: toolbar.settingsWanted()
            }
            VelkAppMenuButton {
                tabs: toolbar.tabs
                onFindWanted: toolbar.focusSearch()
                onAboutWanted: toolbar.settingsWanted()
            }
        }
    }
}
