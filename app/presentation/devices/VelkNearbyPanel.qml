import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing
import Parvolan.Devices

// The card under "Nearby" on the Connect page: a bubble for every device heard on this network
// and every remembered one that is not connected now. Activating a heard device pairs with it;
// a remembered one can be forgotten (long press or its menu). With nothing to show it says it is
// looking; while this computer is hidden, a row at the bottom turns visibility back on.
VelkCard {
    id: panel

    // Called with the paired device's name once a pairing from here succeeds.
    property var onOpen: null
    readonly property alias model: nearby

    padding: 0

    // The window's overlay host, untyped: its functions belong to the kit's host, not to Item.
    readonly property var overlays: VelkOverlays.host

    VelkNearbyModel {
        id: nearby
        shown: panel.VelkOnScreen.shown
    }
    Component { id: pairingSheet; VelkPairingSheet {} }

    function pair(key) {
        if (nearby.busy || !panel.overlays)
            return
        const target = nearby.target(key)
        if (target.name === undefined)
            return
        nearby.busy = true
        panel.overlays.openSheet(pairingSheet, { props: { target: target } }).then(result => {
            nearby.busy = false
            if (result === true && panel.onOpen)
                panel.onOpen(target.name)
        })
    }
    function forget(entry) {
        if (!panel.overlays)
            return
        panel.overlays.confirm({
            title: qsTr("Forget %1?").arg(entry.name),
            message: qsTr("It leaves your devices and asks again next time it connects, with the code on both screens."),
            confirmLabel: qsTr("Forget"),
        }).then(yes => { if (yes) nearby.forget(entry.key) })
    }
    function menu(entry, item) {
        if (!panel.overlays)
            return
        const connectEntry = { value: "connect", label: qsTr("Connect") }
        const forgetEntry = { value: "forget", label: qsTr("Forget"), destructive: true, dividerAbove: entry.nearby }
        const entries = entry.nearby && entry.canForget ? [connectEntry, forgetEntry]
                      : entry.nearby ? [connectEntry]
                      : entry.canForget ? [forgetEntry] : []
        if (entries.length === 0)
            return
        const at = item.mapToItem(panel.overlays, item.width / 2, item.height / 2)
        panel.overlays.openMenu(entries, { at: at, title: entry.name }).then(choice => {
            if (choice === "connect") panel.pair(entry.key)
            else if (choice === "forget") panel.forget(entry)
        })
    }

    Column {
        width: parent.width

        // Nothing to show: looking.
        Column {
            id: looking
            objectName: "nearbyLooking"
            width: parent.width
            visible: nearby.entries.length === 0
            topPadding: 24
            bottomPadding: 22
            spacing: 4
            VelkSpinner {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 46
                running: looking.visible && !VelkTheme.motion.animationsDisabled
            }
            Item { width: 1; height: 12 }
            VelkText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Looking for devices nearby")
                role: "titleSmall"
                color: VelkTheme.colors.text
            }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Open Parvolan on the other device,\non the same Wi-Fi or hotspot.")
                role: "bodySmall"
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                color: VelkTheme.colors.textSecondary
            }
        }

        // The bubbles.
        Flickable {
            id: strip
            objectName: "nearbyStrip"
            width: parent.width
            height: visible ? bubbles.height + 32 : 0
            visible: nearby.entries.length > 0
            contentWidth: Math.max(bubbles.width + 20, width)
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: bubbles
                x: Math.max(10, (strip.width - width) / 2)
                y: 18
                Repeater {
                    model: nearby.entries
                    delegate: Item {
                        id: bubble
                        required property var modelData
                        readonly property bool tappable: modelData.nearby
                        objectName: "nearby-" + modelData.key
                        width: 104
                        height: bubbleColumn.height
                        opacity: modelData.nearby ? 1 : 0.55
                        activeFocusOnTab: true
                        Accessible.role: bubble.tappable ? Accessible.Button : Accessible.ListItem
                        Accessible.name: modelData.spoken
                        Accessible.onPressAction: if (bubble.tappable) panel.pair(bubble.modelData.key)
                        Keys.onReturnPressed: if (bubble.tappable) panel.pair(bubble.modelData.key)
                        Keys.onSpacePressed: if (bubble.tappable) panel.pair(bubble.modelData.key)
                        Keys.onDeletePressed: if (bubble.modelData.canForget) panel.forget(bubble.modelData)
                        Keys.onMenuPressed: panel.menu(bubble.modelData, bubble)

                        Column {
                            id: bubbleColumn
                            width: parent.width
                            leftPadding: 4
                            rightPadding: 4
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 60
                                height: 60
                                radius: 30
                                color: bubble.modelData.tone
                                border.width: bubble.modelData.nearby ? 2 : 0
                                border.color: VelkTheme.colors.accent
                                VelkIcon {
                                    anchors.centerIn: parent
                                    glyph: bubble.modelData.computer ? VelkIcons.computer : VelkIcons.mobile
                                    size: 22
                                    color: "#202020"
                                }
                                VelkFocusRing { shown: bubble.activeFocus }
                            }
                            Item { width: 1; height: 8 }
                            VelkText {
                                width: parent.width - 8
                                horizontalAlignment: Text.AlignHCenter
                                text: bubble.modelData.name
                                textFormat: Text.PlainText
                                role: "label"
                                size: 13.5
                                weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                color: VelkTheme.colors.text
                            }
                            Item { width: 1; height: 2 }
                            VelkText {
                                width: parent.width - 8
                                horizontalAlignment: Text.AlignHCenter
                                text: bubble.modelData.state
                                role: "meta"
                                size: 11.5
                                maximumLineCount: 2
                                color: bubble.modelData.nearby ? VelkTheme.colors.accentText : VelkTheme.colors.textTertiary
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: mouse => {
                                if (mouse.button === Qt.RightButton) panel.menu(bubble.modelData, bubble)
                                else if (bubble.tappable) panel.pair(bubble.modelData.key)
                            }
                            onPressAndHold: if (bubble.modelData.canForget) panel.forget(bubble.modelData)
                        }
                    }
                }
            }
        }

        // Hidden from nearby devices: one row that turns visibility back on.
        Rectangle {
            width: parent.width
            height: 1
            visible: !nearby.visible
            color: VelkTheme.colors.hairline
        }
        VelkRow {
            objectName: "nearbyHidden"
            width: parent.width
            visible: !nearby.visible
            title: qsTr("Hidden from nearby devices")
            subtitle: qsTr("Devices on this Wi-Fi can't find this computer. You can still find them.")
            onClicked: nearby.becomeVisible()
        }
    }
}
