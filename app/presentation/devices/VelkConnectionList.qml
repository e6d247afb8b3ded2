import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.BrowserSharing
import Parvolan.Devices

// Everything connected to this computer right now: one card per device of the hub, each
// with its link, its access both ways, and opening, access settings and disconnecting; then
// one card per browser with these files open, with its details and disconnecting.
Column {
    id: list

    property string emptyHint: ""
    // Tests hand their own cards.
    property VelkConnectionCards cards: VelkConnectionCards {}
    readonly property var rows: list.cards.cards
    readonly property var browserRows: list.cards.browsers

    function toneColor(token) {
        const colors = VelkTheme.colors
        return token === "warning" ? colors.warning : token === "textTertiary" ? colors.textTertiary
             : token === "danger" ? colors.danger : token === "textSecondary" ? colors.textSecondary : colors.success
    }
    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function openOn(host, content, options) { return host.openSheet(content, options) }
    function confirmOn(host, options) { return host.confirm(options) }
    function menuOn(host, entries, options) { return host.openMenu(entries, options) }

    function present(entries) { return entries.filter(entry => entry !== null) }

    function openAccess(deviceKey) {
        if (VelkOverlays.host)
            list.openOn(VelkOverlays.host, accessSheet, { props: { deviceKey: deviceKey } })
    }
    function askDisconnect(card) {
        const host = VelkOverlays.host
        if (!host)
            return
        list.confirmOn(host, VelkConnectWords.disconnectQuestion(card.name, false)).then(yes => {
            if (yes)
                list.cards.disconnect(card.deviceKey)
        })
    }
    function askDisconnectBrowser(card) {
        const host = VelkOverlays.host
        if (!host)
            return
        list.confirmOn(host, VelkConnectWords.disconnectQuestion(card.name, true)).then(yes => {
            if (yes)
                list.cards.disconnectBrowser(card.browserId)
        })
    }
    function openBrowser(card) {
        const host = VelkOverlays.host
        if (!host)
            return
        list.openOn(host, browserSheet, { props: { browser: card } }).then(choice => {
            if (choice === "disconnect")
                list.cards.disconnectBrowser(card.browserId)
            else if (choice === "block")
                list.cards.blockBrowser(card.browserId)
        })
    }
    function openBrowserMenu(card, item, point) {
        const host = VelkOverlays.host
        if (!host)
            return
        const entries = [
            { value: "open", label: qsTr("Details"), icon: VelkIcons.info },
            { value: "disconnect", label: qsTr("Disconnect"), icon: VelkIcons.linkOff, destructive: true, dividerAbove: true },
        ]
        const at = item.mapToItem(host, point.x, point.y)
        list.menuOn(host, entries, { at: at, title: card.name }).then(choice => {
            if (choice === "open")
                list.openBrowser(card)
            else if (choice === "disconnect")
                list.askDisconnectBrowser(card)
        })
    }
    function openMenu(card, item, point) {
        const host = VelkOverlays.host
        if (!host)
            return
        const entries = list.present([
            card.canOpen ? { value: "open", label: qsTr("Open Files"), icon: VelkIcons.folder } : null,
            card.hasSession ? { value: "access", label: qsTr("Access\u2026"), icon: VelkIcons.key } : null,
            { value: "disconnect", label: qsTr("Disconnect"), icon: VelkIcons.linkOff, destructive: true,
              dividerAbove: card.canOpen || card.hasSession },
        ])
        const at = item.mapToItem(host, point.x, point.y)
        list.menuOn(host, entries, { at: at, title: card.name }).then(choice => {
            if (choice === "open")
                list.cards.open(card.deviceKey)
            else if (choice === "access")
                list.openAccess(card.deviceKey)
            else if (choice === "disconnect")
                list.askDisconnect(card)
        })
    }

    spacing: 10

    Component { id: accessSheet; VelkDeviceAccessSheet {} }
    Component { id: browserSheet; VelkBrowserDetailsSheet {} }

    VelkEmpty {
        visible: list.rows.length === 0 && list.browserRows.length === 0
        width: list.width
        title: qsTr("Nothing connected yet")
        body: list.emptyHint
        iconText: VelkIcons.cable
    }

    Repeater {
        model: list.rows
        delegate: VelkCard {
            id: card
            required property var modelData
            required property int index
            objectName: "connection-" + card.modelData.deviceKey
            width: list.width
            tappable: card.modelData.canOpen
            leftPadding: 14
            topPadding: 12
            rightPadding: 8
            bottomPadding: 12
            Accessible.name: card.modelData.name + ", " + card.modelData.subtitle
            onClicked: if (card.modelData.canOpen) list.cards.open(card.modelData.deviceKey)

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: (point) => list.openMenu(card.modelData, card, point.position)
            }

            Column {
            width: card.width - card.leftPadding - card.rightPadding
            spacing: below.shown ? 12 : 0
            Row {
                width: card.width - card.leftPadding - card.rightPadding
                spacing: 14

                Item {
                    width: 46
                    height: 46
                    anchors.verticalCenter: parent.verticalCenter
                    VelkGlyph {
                        size: 46
                        iconText: card.modelData.computer ? VelkIcons.computer : VelkIcons.mobile
                        tint: VelkTheme.colors.accentText
                    }
                    Rectangle {
                        x: 46 - 14 + 1
                        y: 46 - 14 + 1
                        width: 14
                        height: 14
                        radius: 7
                        color: list.toneColor(card.modelData.dot)
                        border.width: 2.5
                        border.color: VelkTheme.colors.surface
                        Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(260) } }
                        SequentialAnimation on opacity {
                            running: card.modelData.pulsing && card.VelkOnScreen.moving
                            loops: Animation.Infinite
                            NumberAnimation { to: 0.45; duration: 1200 }
                            NumberAnimation { to: 1; duration: 1200 }
                        }
                    }
                }

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 46 - 14 - buttons.width - 14
                    spacing: 3
                    VelkText {
                        width: parent.width
                        text: card.modelData.name
                        textFormat: Text.PlainText
                        role: "label"
                    }
                    Row {
                        width: parent.width
                        spacing: 6
                        VelkLinkChip {
                            id: chip
                            visible: card.modelData.chip
                            anchors.verticalCenter: parent.verticalCenter
                            cable: card.modelData.cable
                            direct: card.modelData.direct
                        }
                        VelkText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - (chip.visible ? chip.width + 6 : 0)
                            text: card.modelData.subtitle
                            textFormat: Text.PlainText
                            role: "meta"
                            size: 12
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            color: card.modelData.warning ? VelkTheme.colors.warning : VelkTheme.colors.textSecondary
                        }
                    }
                }

                Row {
                    id: buttons
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0
                    VelkButton {
                        visible: card.modelData.canOpen
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Open")
                        small: true
                        Accessible.name: qsTr("Open %1").arg(card.modelData.name)
                        onClicked: list.cards.open(card.modelData.deviceKey)
                    }
                    VelkIconButton {
                        objectName: "accessButton"
                        visible: card.modelData.hasSession
                        size: 48
                        iconSize: 22
                        iconText: VelkIcons.key
                        tooltip: qsTr("Access for %1").arg(card.modelData.name)
                        onClicked: list.openAccess(card.modelData.deviceKey)
                    }
                    VelkIconButton {
                        objectName: "disconnectButton"
                        size: 48
                        iconSize: 22
                        iconText: VelkIcons.close
                        tint: VelkTheme.colors.danger
                        tooltip: qsTr("Disconnect %1").arg(card.modelData.name)
                        onClicked: list.askDisconnect(card.modelData)
                    }
                }
            }
            // What another module shows under the card: the device's live ability tray.
            Loader {
                id: below
                readonly property url file: VelkDesktopRegistry.optionalPage("connectionCard/below")
                // What another module made: it says itself whether it shows, read untyped.
                readonly property var loaded: below.item
                readonly property bool shown: below.loaded !== null && below.loaded.visible === true
                width: parent.width - 6
                active: String(below.file) !== ""
                source: below.file
                onLoaded: {
                    below.item["width"] = Qt.binding(() => below.width)
                    below.item["fingerprint"] = Qt.binding(() => card.modelData.fingerprint)
                    below.item["name"] = Qt.binding(() => card.modelData.name)
                    below.item["kind"] = Qt.binding(() => card.modelData.computer ? "computer" : "phone")
                    below.item["compact"] = true
                }
            }
            }
        }
    }
    Repeater {
        model: list.browserRows
        delegate: VelkCard {
            id: browserCard
            required property var modelData
            objectName: "connection-" + browserCard.modelData.key
            width: list.width
            tappable: true
            leftPadding: 14
            topPadding: 12
            rightPadding: 8
            bottomPadding: 12
            Accessible.name: browserCard.modelData.name + ", " + browserCard.modelData.subtitle
            onClicked: list.openBrowser(browserCard.modelData)

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: (point) => list.openBrowserMenu(browserCard.modelData, browserCard, point.position)
            }

            Row {
                width: browserCard.width - browserCard.leftPadding - browserCard.rightPadding
                spacing: 14
                Item {
                    width: 46
                    height: 46
                    anchors.verticalCenter: parent.verticalCenter
                    VelkGlyph { size: 46; iconText: VelkIcons.radar; tint: VelkTheme.colors.accentText }
                    Rectangle {
                        x: 46 - 14 + 1
                        y: 46 - 14 + 1
                        width: 14
                        height: 14
                        radius: 7
                        color: VelkTheme.colors.success
                        border.width: 2.5
                        border.color: VelkTheme.colors.surface
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 46 - 14 - browserButtons.width - 14
                    spacing: 3
                    VelkText {
                        width: parent.width
                        text: browserCard.modelData.name
                        textFormat: Text.PlainText
                        role: "label"
                        elide: Text.ElideRight
                    }
                    VelkText {
                        width: parent.width
                        text: browserCard.modelData.subtitle
                        textFormat: Text.PlainText
                        role: "meta"
                        size: 12
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        color: VelkTheme.colors.textSecondary
                    }
                }
                Row {
                    id: browserButtons
                    anchors.verticalCenter: parent.verticalCenter
                    VelkIconButton {
                        objectName: "browserDisconnectButton"
                        size: 48
                        iconSize: 22
                        iconText: VelkIcons.close
                        tint: VelkTheme.colors.danger
                        tooltip: qsTr("Disconnect %1").arg(browserCard.modelData.name)
                        onClicked: list.askDisconnectBrowser(browserCard.modelData)
                    }
                }
            }
        }
    }
}
