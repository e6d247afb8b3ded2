import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Transfers

// One tab's page area: the page on top of the tab's stack, or its base page. A hidden tab's
// pane stays alive but is not drawn and takes no focus.
Item {
    id: pane

    property VelkTabs tabs: null
    property VelkTransferRows transfers: null
    property int tabIndex: 0

    readonly property bool active: pane.tabs !== null && pane.tabs.current === pane.tabIndex
    // Re-read on every change of the tabs.
    readonly property var routes: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.routesAt(pane.tabIndex) : []
    readonly property var topRoute: pane.routes.length > 0 ? pane.routes[pane.routes.length - 1] : null
    readonly property int page: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.pageAt(pane.tabIndex) : 0
    readonly property string collection: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.collectionAt(pane.tabIndex) : ""

    objectName: "tabPane" + pane.tabIndex
    visible: pane.active
    enabled: pane.active

    Loader {
        anchors.fill: parent
        sourceComponent: pane.topRoute !== null ? pushedPage
                       : pane.page === 3 ? connectPage
                       : pane.page === 4 || pane.page > 4 || pane.page < 0 ? transfersPage
                       : filesPage
    }

    Component {
        id: pushedPage
        VelkPagePlaceholder {
            objectName: "pushedPage"
            title: pane.topRoute ? pane.topRoute.name : ""
            body: pane.topRoute === null || pane.topRoute.folder === "" ? qsTr("This part of Parvolan is on its way.")
                : folderCheck.missing ? qsTr("This folder can't be opened: it doesn't exist.")
                : pane.topRoute.folder
            VelkFolderCheck {
                id: folderCheck
                path: pane.topRoute ? pane.topRoute.folder : ""
            }
        }
    }
    Component {
        id: filesPage
        VelkPagePlaceholder {
            title: pane.tabs && pane.tabs.revision >= 0 ? pane.tabs.titleOf(pane.tabIndex) : ""
        }
    }
    Component {
        id: connectPage
        VelkConnectPage { tabs: pane.tabs }
    }
    Component {
        id: transfersPage
        VelkTransfersPage {
            rows: pane.transfers
            onScrolledChanged: if (pane.active) pane.tabs.scrolled = scrolled
        }
    }
}
