import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.Connect

// The place to link another device: this computer's code beside the connected and nearby
// devices, in one column below 760 pixels of content and two above. The code card, the pairing
// sheets and the device lists' actions arrive with the connect flow; until then their places
// say so.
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
    readonly property var nearbyRows: rowsOf(devices.rows, "nearby")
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
                VelkText {
                    width: parent.width
                    text: qsTr("My code shows here once pairing by code is ready.")
                    role: "bodySmall"
                    wrapMode: Text.WordWrap
                    color: VelkTheme.colors.textSecondary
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
                Repeater {
                    model: page.connectedRows
                    delegate: VelkSidebarRow {
                        required property var modelData
                        width: parent.width
                        label: modelData.name
                        subtitle: modelData.subtitle
                        dot: modelData.dot
                        iconText: modelData.computer ? "\u2395" : "\u25AF"
                    }
                }
                VelkText {
                    width: parent.width
                    visible: page.connectedRows.length === 0
                    text: qsTr("Scan My code with a phone, or pick one under Nearby.")
                    role: "bodySmall"
                    wrapMode: Text.WordWrap
                    color: VelkTheme.colors.textSecondary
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
                Repeater {
                    model: page.nearbyRows
                    delegate: VelkSidebarRow {
                        required property var modelData
                        width: parent.width
                        label: modelData.name
                        subtitle: modelData.subtitle
                        iconText: modelData.computer ? "\u2395" : "\u25AF"
                    }
                }
            }
        }
    }
}
