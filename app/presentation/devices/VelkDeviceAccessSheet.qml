import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// What one connected device may do with this computer: file access, standing uses and
// remembering, with Disconnect and Forget. Follows the device through the hub while open and
// closes itself once the device is gone. Open it with `VelkConnect.openAccessSheet(host, key)`
// or as the content of the overlay host's sheet with `deviceKey` set.
Column {
    id: sheetBody

    property var sheet: null
    property string deviceKey: ""
    // Tests hand their own state.
    property VelkDeviceAccess access: VelkDeviceAccess { deviceKey: sheetBody.deviceKey }

    // The overlay host is handed over as a plain Item; the linter does not know its functions.
    function confirmOn(host, options) { return host.confirm(options) }
    function closeSheet() {
        if (sheetBody.sheet)
            sheetBody.sheet.close(null)
    }
    function confirmDisconnect() {
        const host = VelkOverlays.host
        if (!host)
            return
        sheetBody.confirmOn(host, VelkConnectWords.disconnectQuestion(sheetBody.access.name, false)).then(yes => {
            if (yes && sheetBody.access) {
                sheetBody.access.disconnect()
                sheetBody.closeSheet()
            }
        })
    }
    function confirmForget() {
        const host = VelkOverlays.host
        if (!host)
            return
        sheetBody.confirmOn(host, VelkConnectWords.forgetQuestion(sheetBody.access.name)).then(yes => {
            if (yes && sheetBody.access) {
                sheetBody.access.forgetDevice()
                sheetBody.closeSheet()
            }
        })
    }

    padding: 20
    topPadding: 4
    spacing: 0
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Access for %1").arg(sheetBody.access.name)

    Connections {
        target: sheetBody.access
        function onClosed() { sheetBody.closeSheet() }
    }

    Row {
        width: sheetBody.width - 40
        spacing: 14
        VelkGlyph {
            size: 46
            iconText: sheetBody.access.computer ? VelkIcons.computer : VelkIcons.mobile
            tint: VelkTheme.colors.accentText
        }
        Column {
            width: parent.width - 46 - 14 - (sheetBody.access.trusted ? 36 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                width: parent.width
                text: sheetBody.access.name
                textFormat: Text.PlainText
                role: "headline"
                size: 20
            }
            VelkText {
                width: parent.width
                text: sheetBody.access.summary
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
            }
        }
        VelkIcon {
            visible: sheetBody.access.trusted
            anchors.verticalCenter: parent.verticalCenter
            glyph: VelkIcons.verifiedUser
            size: 22
            color: VelkTheme.colors.success
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Always allowed")
        }
    }
    Item { width: 1; height: 22 }

    VelkText {
        visible: !sheetBody.access.hasSession
        width: sheetBody.width - 40
        text: qsTr("%1 can't open your files. It can ask from its own Connect page.").arg(sheetBody.access.name)
        textFormat: Text.PlainText
        role: "bodySmall"
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        color: VelkTheme.colors.textSecondary
    }
    Item { visible: !sheetBody.access.hasSession; width: 1; height: 12 }

    VelkUsesCard {
        objectName: "usesCard"
        visible: sheetBody.access.hasDeviceId || sheetBody.access.hasSession
        width: sheetBody.width - 40
        name: sheetBody.access.name
        uses: sheetBody.access.uses
        permission: sheetBody.access.permission
        scope: sheetBody.access.scopeText
        remember: sheetBody.access.rememberShown ? (sheetBody.access.trusted ? 1 : 0) : -1
        rememberEnabled: !sheetBody.access.busy
        startOpen: true
        onUsesEdited: uses => sheetBody.access.setUses(uses)
        onPermissionPicked: permission => sheetBody.access.setPermission(permission)
        onRememberEdited: on => sheetBody.access.setRemember(on)
    }

    VelkText {
        visible: sheetBody.access.notice !== ""
        topPadding: 8
        width: sheetBody.width - 40
        text: sheetBody.access.notice
        textFormat: Text.PlainText
        role: "bodySmall"
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        color: VelkTheme.colors.warning
    }
    Item { width: 1; height: 22 }

    Row {
        width: sheetBody.width - 40
        spacing: 10
        VelkButton {
            objectName: "disconnectButton"
            width: sheetBody.access.hasDeviceId ? (parent.width - 10) / 2 : parent.width
            text: qsTr("Disconnect")
            iconText: VelkIcons.close
            tone: "secondary"
            Accessible.name: qsTr("Disconnect %1").arg(sheetBody.access.name)
            onClicked: sheetBody.confirmDisconnect()
        }
        VelkButton {
            objectName: "forgetButton"
            visible: sheetBody.access.hasDeviceId
            width: (parent.width - 10) / 2
            text: qsTr("Forget")
            iconText: VelkIcons.block
            tone: "ghost"
            Accessible.name: qsTr("Forget %1").arg(sheetBody.access.name)
            onClicked: sheetBody.confirmForget()
        }
    }
}
