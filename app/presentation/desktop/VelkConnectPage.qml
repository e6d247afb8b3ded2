import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Pairing
import Parvolan.Devices

// The place to link another device: this computer's code beside the connected and nearby
// devices, in one column below 760 pixels of content and two above. A device nearby pairs from
// its bubble; another device's link can be pasted (or a picture of its code dropped) under the
// code card.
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

        Grid {
            width: parent.width
            columns: page.twoColumns ? 2 : 1
            columnSpacing: 40
            rowSpacing: 34

            VelkCard {
                width: page.twoColumns ? 360 : Math.min(parent.width, 440)
                padding: 24
                Column {
                    width: parent.width
                    spacing: 16
                    VelkMyCode {
                        objectName: "myCode"
                        width: parent.width
                    }
                    VelkButton {
                        objectName: "pasteLink"
                        width: parent.width
                        tone: "ghost"
                        small: true
                        text: qsTr("Paste a link")
                        onClicked: page.openPaste()
                    }
                }
            }

            Column {
                width: page.twoColumns ? parent.width - 360 - 40 : parent.width
                spacing: 12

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
                        readonly property int n: page.connectedRows.length
                        objectName: "connectedDetail"
                        anchors.right: parent.right
                        visible: n > 0
                        text: n === 1 ? qsTr("1 device") : qsTr("%1 devices").arg(n)
                        role: "meta"
                        color: VelkTheme.colors.textTertiary
                    }
                }
                VelkConnectionList {
                    objectName: "connectionList"
                    width: parent.width
                    emptyHint: qsTr("Scan My code with a phone, or pick one under Nearby.")
                }
                Item { width: 1; height: 22 }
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
                VelkNearbyPanel {
                    objectName: "nearbyPanel"
                    width: parent.width
                }
            }
        }
    }
}
