import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.BrowserSharing
import Parvolan.Devices
import Parvolan.Phone
import Parvolan.Assistant

// The settings panel: every choice takes effect at once, with no save button. Sections whose
// services are not part of this build yet say so instead of showing dead switches.
Column {
    id: panel

    // The overlay host is handed over as a plain Item; the linter does not know its sheet function.
    function openSheetOn(overlays, content, options) {
        overlays.openSheet(content, options)
    }

    property var sheet: null
    // Browser sharing as the row and its details sheet see it.
    property VelkBrowserSharing sharing: VelkBrowserSharing {}

    function confirmOn(overlays, options) {
        return overlays.confirm(options)
    }
    // Turning sharing on starts it; turning it off asks first, since browsers lose their
    // connection at once.
    function switchSharing(on) {
        const sharing = panel.sharing
        if (sharing.busy)
            return
        if (on) {
            sharing.start()
            return
        }
        if (!VelkOverlays.host)
            return
        panel.confirmOn(VelkOverlays.host, sharing.stopQuestion()).then(yes => {
            if (yes && sharing)
                sharing.stop()
        })
    }

    objectName: "desktopSettings"
    spacing: 0

    Item {
        width: parent.width
        height: 44
        VelkText {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Settings")
            role: "title"
            color: VelkTheme.colors.text
            Accessible.role: Accessible.Heading
        }
        VelkIconButton {
            objectName: "closeSettings"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.close
            tooltip: qsTr("Close Settings")
            onClicked: if (panel.sheet) panel.sheet.close(null)
        }
    }
    Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }

    // The sheet scrolls its content when the window is too short for it.
    Item {
        width: parent.width
        height: body.height + 42

        Column {
            id: body
            x: 24
            y: 18
            width: panel.width - 48
            spacing: 12

            VelkAppearanceCard { width: parent.width }

            Item { width: 1; height: 12 }
            VelkEyebrow { width: parent.width; label: qsTr("Connection") }
            VelkConnectionSettings {
                objectName: "connectionSettings"
                width: parent.width
            }
            Column {
                width: parent.width
                VelkBrowserSharingRow {
                    objectName: "browserSharingRow"
                    width: parent.width
                    on: panel.sharing.running
                    busy: panel.sharing.busy
                    live: panel.sharing.live
                    status: panel.sharing.status
                    onSwitched: on => panel.switchSharing(on)
                    onOpen: if (VelkOverlays.host) panel.openSheetOn(VelkOverlays.host, browserSharing,
                                                                      { props: { sharing: panel.sharing } })
                }
                VelkText {
                    objectName: "sharingError"
                    width: parent.width
                    visible: panel.sharing.failed
                    topPadding: 10
                    text: qsTr("Could not start sharing. Check the network and try again.")
                    role: "bodySmall"
                    wrapMode: Text.Wrap
                    color: VelkTheme.colors.danger
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
            Component { id: browserSharing; VelkBrowserSharingSheet {} }

            PhoneLinkSettings { width: parent.width; topPadding: 12 }

            // What other modules add to the settings (the screen's remote control).
            Loader {
                objectName: "screenSettingsLoader"
                width: parent.width
                active: String(source) !== ""
                source: VelkDesktopRegistry.page("settings/screen")
            }

            Item { width: 1; height: 12 }
            VelkEyebrow { width: parent.width; label: qsTr("Search and Ask") }
            AskSettingsCard { width: parent.width }

            Item { width: 1; height: 12 }
            VelkEyebrow { width: parent.width; label: qsTr("About") }
            VelkCard {
                width: parent.width
                padding: 20
                Column {
                    width: parent.width
                    spacing: 6
                    VelkText { text: qsTr("Parvolan"); role: "titleSmall"; color: VelkTheme.colors.text }
                    VelkText {
                        objectName: "versionLine"
                        text: Qt.application.version !== "" ? Qt.application.version : qsTr("Version unavailable")
                        role: "bodySmall"
                        color: VelkTheme.colors.textSecondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
