import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Pairing
import Parvolan.Devices

// The place to link another device: this computer's code beside the connected and nearby
// devices, in one column below 760 pixels of content (the code centred above the lists) and two
// above. A device nearby pairs from its bubble; another device's link can be pasted (or a
// picture of its code dropped) under the code card.
Flickable {
    id: page

    property VelkTabs tabs: null
    readonly property bool compact: page.width < 600
    readonly property real side: page.compact ? 16 : 28
    readonly property real contentWidth_: Math.min(page.width - 2 * page.side, 1180)
    readonly property bool twoColumns: page.contentWidth_ >= 760

    objectName: "connectPage"
    contentHeight: column.height + (page.compact ? 16 : 22) + 120
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    VelkDeviceRows { id: devices }
    VelkSendFlow { id: sending }
    readonly property var connectedRows: rowsOf(devices.rows, "device")
    Component { id: pasteSheet; VelkPasteLinkSheet {} }
    // The window's overlay host, untyped: its functions belong to the kit's host, not to Item.
    readonly property var overlays: VelkOverlays.host
    function openPaste() {
        if (page.overlays)
            page.overlays.openSheet(pasteSheet, { props: { opener: page } })
    }
    // The list C++ hands over is a JavaScript array at run time; the linter only knows its C++ type.
    function rowsOf(rows, kind) {
        return rows.filter(row => row.kind === kind)
    }

    Column {
        id: column
        x: (page.width - page.contentWidth_) / 2
        y: page.compact ? 16 : 22
        width: page.contentWidth_

        VelkText {
            width: parent.width
            text: qsTr("Connect")
            role: "display"
            size: page.compact ? 28 : 32
            weight: Font.DemiBold
            color: VelkTheme.colors.text
            Accessible.role: Accessible.Heading
        }
        Item { width: 1; height: 7 }
        VelkText {
            width: parent.width
            text: qsTr("Scan My code with a phone, or pick a device nearby")
            role: "meta"
            size: 12.5
            wrapMode: page.compact ? Text.WordWrap : Text.NoWrap
            maximumLineCount: page.compact ? 2 : 1
            color: VelkTheme.colors.textSecondary
        }
        Item { width: 1; height: 14 }
        VelkButton {
            objectName: "sendFiles"
            tone: "signal"
            small: true
            text: qsTr("Send files")
            onClicked: sending.pickAndSend()
        }
        Item { width: 1; height: page.compact ? 20 : 28 }

        // One column: the code panel centred above the lists; two: side by side.
        Item {
            id: panes
            readonly property real codeWidth: page.twoColumns ? 360 : Math.min(width, 440)
            width: parent.width
            height: page.twoColumns ? Math.max(codePanel.height, lists.height)
                                    : codePanel.height + 34 + lists.height

            Column {
                id: codePanel
                objectName: "codePanel"
                x: page.twoColumns ? 0 : (panes.width - width) / 2
                width: panes.codeWidth

                VelkCard {
                    width: parent.width
                    leftPadding: 24
                    topPadding: 24
                    rightPadding: 24
                    bottomPadding: 22
                    VelkMyCode {
                        objectName: "myCode"
                        width: parent.width
                    }
                }
                Item { width: 1; height: 14 }
                VelkButton {
                    objectName: "pasteLink"
                    width: parent.width
                    tone: "secondary"
                    text: qsTr("Paste a link")
                    onClicked: page.openPaste()
                }
                Item { width: 1; height: 8 }
                VelkText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Got a Parvolan link from another device? Paste it here.")
                    role: "meta"
                    size: 12
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    color: VelkTheme.colors.textTertiary
                }
            }

            Column {
                id: lists
                x: page.twoColumns ? 360 + 40 : 0
                y: page.twoColumns ? 0 : codePanel.height + 34
                width: page.twoColumns ? panes.width - 360 - 40 : panes.width

                Item {
                    width: parent.width
                    height: connectedTitle.height
                    VelkText {
                        id: connectedTitle
                        text: qsTr("Connected")
                        role: "titleSmall"
                        size: 15
                        color: VelkTheme.colors.text
                        Accessible.role: Accessible.Heading
                    }
                    VelkText {
                        // Devices and browsers alike: both have this computer open.
                        readonly property int n: page.connectedRows.length + connectionList.browserRows.length
                        objectName: "connectedDetail"
                        anchors.right: parent.right
                        visible: n > 0
                        text: n === 1 ? qsTr("1 device") : qsTr("%1 devices").arg(n)
                        role: "meta"
                        color: VelkTheme.colors.textTertiary
                    }
                }
                Item { width: 1; height: 12 }
                VelkConnectionList {
                    id: connectionList
                    objectName: "connectionList"
                    width: parent.width
                    emptyHint: qsTr("Scan My code with a phone, or pick one under Nearby.")
                }
                Item { width: 1; height: 34 }
                Item {
                    width: parent.width
                    height: nearbyTitle.height
                    VelkText {
                        id: nearbyTitle
                        text: qsTr("Nearby")
                        role: "titleSmall"
                        size: 15
                        color: VelkTheme.colors.text
                        Accessible.role: Accessible.Heading
                    }
                    VelkText {
                        anchors.right: parent.right
                        text: qsTr("On this Wi-Fi")
                        role: "meta"
                        color: VelkTheme.colors.textTertiary
                    }
                }
                Item { width: 1; height: 12 }
                VelkNearbyPanel {
                    objectName: "nearbyPanel"
                    width: parent.width
                }
            }
        }
    }
}
