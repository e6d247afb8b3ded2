import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.ConnectKit
import Parvolan.BrowserSharing

// Sharing with browsers: turns the web file server on and off, shows its address as a QR code
// and as text, and lists the browsers the owner already decided about. Open it through the
// overlay host (`openSheet`); it closes by the usual ways and changes nothing on closing.
Column {
    id: root

    property var sheet: null
    // The sheet's logic; tests hand in one over a server of their own.
    property VelkBrowserSharing sharing: VelkBrowserSharing {}

    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function confirmOn(overlays, options) {
        return overlays.confirm(options)
    }
    // Connected browsers lose their connection at once, so the owner is asked first.
    function askStop() {
        const sharing = root.sharing
        if (sharing.busy || !VelkOverlays.host)
            return
        root.confirmOn(VelkOverlays.host, sharing.stopQuestion()).then(yes => {
            if (yes && sharing)
                sharing.stop()
        })
    }

    padding: 20
    topPadding: 4
    spacing: 0

    Connections {
        target: root.sharing
        function onNotice(message, tone) {
            VelkToasts.show(message, tone === "danger" ? VelkToasts.Danger
                                   : tone === "success" ? VelkToasts.Success : VelkToasts.Neutral)
        }
    }

    VelkText {
        width: root.width - 40
        text: qsTr("Share in a browser")
        role: "title"
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 4 }
    VelkText {
        width: root.width - 40
        text: qsTr("Open this address in any browser on the same Wi-Fi")
        role: "bodySmall"
        color: VelkTheme.colors.textSecondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 20 }

    // Off: one button that turns sharing on.
    Column {
        width: root.width - 40
        visible: !root.sharing.running
        spacing: 10
        VelkButton {
            objectName: "startSharing"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Turn on browser sharing")
            loading: root.sharing.busy
            focus: !root.sharing.running
            Accessible.name: text
            onClicked: root.sharing.start()
        }
        VelkText {
            width: parent.width
            visible: root.sharing.failed
            text: qsTr("Could not start sharing. Check the network and try again.")
            role: "bodySmall"
            color: VelkTheme.colors.danger
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    // On: the address as a code and as text, with copy and stop.
    Column {
        width: root.width - 40
        visible: root.sharing.running
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 232
            height: 232
            radius: 28
            color: "white"
            VelkQrCode {
                objectName: "addressCode"
                anchors.fill: parent
                anchors.margins: 16
                text: root.sharing.address
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("QR code of the address")
            }
        }
        Item { width: 1; height: 18 }
        TextEdit {
            objectName: "addressText"
            width: parent.width
            text: root.sharing.address
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            horizontalAlignment: TextEdit.AlignHCenter
            font.pixelSize: 18
            color: VelkTheme.colors.text
            selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.3)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 16 }
        Row {
            width: parent.width
            spacing: 12
            VelkButton {
                objectName: "copyAddress"
                width: (parent.width - 12) / 2
                tone: "secondary"
                text: qsTr("Copy")
                Accessible.name: qsTr("Copy the address")
                onClicked: root.sharing.copyAddress()
            }
            VelkButton {
                objectName: "stopSharing"
                width: (parent.width - 12) / 2
                tone: "danger"
                text: qsTr("Stop sharing")
                loading: root.sharing.busy
                Accessible.name: text
                onClicked: root.askStop()
            }
        }
        Item { width: 1; height: 14 }
        VelkText {
            width: parent.width
            text: qsTr("The browser page has a Files / Desktop switch at the top")
            role: "bodySmall"
            color: VelkTheme.colors.textTertiary
            wrapMode: Text.Wrap
        }
    }

    Item { width: 1; height: 22 }

    Item {
        width: root.width - 40
        height: 80
        visible: !root.sharing.loaded
        VelkSpinner { anchors.centerIn: parent; size: 26 }
    }

    Column {
        objectName: "lists"
        width: root.width - 40
        visible: root.sharing.loaded
        spacing: 0
        VelkEyebrow { width: parent.width; label: qsTr("Allowed browsers") }
        Item { width: 1; height: 8 }
        VelkText {
            objectName: "noneYet"
            width: parent.width
            visible: root.sharing.allowed.length === 0
            topPadding: 6
            bottomPadding: 6
            text: qsTr("None yet. A new browser asks here first.")
            role: "bodySmall"
            color: VelkTheme.colors.textSecondary
            wrapMode: Text.Wrap
        }
        VelkGroup {
            width: parent.width
            visible: root.sharing.allowed.length > 0
            Repeater {
                model: root.sharing.allowed
                delegate: VelkRow {
                    id: allowedRow
                    required property var modelData
                    objectName: allowedRow.modelData.key
                    width: parent ? parent.width : 0
                    title: allowedRow.modelData.label
                    subtitle: allowedRow.modelData.subtitle
                    tappable: false
                    leading: Component {
                        VelkGlyph { size: 40; iconText: allowedRow.modelData.glyph; tint: VelkTheme.colors.accentText }
                    }
                    trailing: Component {
                        VelkButton {
                            objectName: "remove"
                            small: true
                            tone: "secondary"
                            text: qsTr("Remove")
                            Accessible.name: qsTr("Remove %1").arg(allowedRow.modelData.label)
                            onClicked: root.sharing.remove(allowedRow.modelData.id)
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 20; visible: root.sharing.blocked.length > 0 }
        VelkEyebrow {
            width: parent.width
            visible: root.sharing.blocked.length > 0
            label: qsTr("Blocked")
        }
        Item { width: 1; height: 8; visible: root.sharing.blocked.length > 0 }
        VelkGroup {
            width: parent.width
            visible: root.sharing.blocked.length > 0
            Repeater {
                model: root.sharing.blocked
                delegate: VelkRow {
                    id: blockedRow
                    required property var modelData
                    objectName: blockedRow.modelData.key
                    width: parent ? parent.width : 0
                    title: blockedRow.modelData.label
                    tappable: false
                    leading: Component {
                        VelkGlyph { size: 40; iconText: VelkIcons.block; tint: VelkTheme.colors.danger }
                    }
                    trailing: Component {
                        VelkButton {
                            objectName: "unblock"
                            small: true
                            tone: "secondary"
                            text: qsTr("Unblock")
                            Accessible.name: qsTr("Unblock %1").arg(blockedRow.modelData.label)
                            onClicked: root.sharing.unblock(blockedRow.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
