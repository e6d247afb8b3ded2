import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop
import Parvolan.BrowserSharing
import Parvolan.Devices

// The settings panel: every choice takes effect at once, with no save button. Sections whose
// services are not part of this build yet say so instead of showing dead switches.
Column {
    id: panel

    // The overlay host is handed over as a plain Item; the linter does not know its sheet function.
    function openSheetOn(overlays, content, options) {
        overlays.openSheet(content, options)
    }

    property var sheet: null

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
            VelkGroup {
                width: parent.width
                VelkRow {
                    objectName: "browserSharingRow"
                    width: parent ? parent.width : 0
                    title: qsTr("Share in a browser")
                    subtitle: qsTr("Any browser on this Wi-Fi, once you allow it")
                    leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.language; tint: VelkTheme.colors.accentText } }
                    onClicked: if (VelkOverlays.host) panel.openSheetOn(VelkOverlays.host, browserSharing, {})
                }
            }
            Component { id: browserSharing; VelkBrowserSharingSheet {} }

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
                    }
                }
            }
        }
    }
}
