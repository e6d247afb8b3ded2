import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// One thing a device can do live with this computer: its icon, its name and its state in a
// word, on a liquid tile that fills while it runs; a click starts or stops it, or opens it.
VelkLiquidTile {
    id: tile

    // One entry of `VelkDeviceLive.abilities`.
    property var entry: ({})
    property bool compact: false
    signal tapped()
    // "Open settings" on a failed share whose fix the system settings hold.
    signal fixWanted()

    readonly property bool running: tile.entry.on === true
    readonly property bool busy: tile.entry.busy === true
    readonly property bool hasLevel: (tile.entry.levelId || "") !== ""
    readonly property real inner: tile.compact ? 12 : 14
    readonly property real ease: VelkTheme.motion.scaled(260)
    VelkTone { id: colours; name: tile.entry.tone || "sound" }

    objectName: "abilityTile:" + (tile.entry.ability || "")
    implicitHeight: body.implicitHeight + 2 * tile.inner
    lit: tile.running || tile.busy || tile.failed
    on: tile.running
    failed: tile.entry.failed === true
    tone: tile.entry.tone || "sound"
    onTap: tile.tapped()

    Accessible.role: Accessible.Button
    Accessible.name: (tile.entry.label || "") + ", " + (tile.entry.detail || "")
    Accessible.checkable: tile.entry.toggles === true
    Accessible.checked: tile.entry.toggles === true && tile.running
    Accessible.onPressAction: tile.tapped()

    Column {
        id: body
        x: tile.inner
        y: tile.inner
        width: tile.width - 2 * tile.inner
        spacing: 0

        Item {
            width: parent.width
            height: disc.height
            Rectangle {
                id: disc
                width: tile.compact ? 34 : 38
                height: width
                radius: width / 2
                gradient: tile.running ? litGradient : null
                color: tile.failed ? Qt.alpha(VelkTheme.colors.warning, 0.15) : Qt.alpha(colours.first, 0.12)
                Gradient {
                    id: litGradient
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: colours.first }
                    GradientStop { position: 1; color: colours.second }
                }
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: VelkIcons[tile.entry.icon] || ""
                    size: tile.compact ? 18 : 20
                    color: tile.running ? "white" : tile.failed ? VelkTheme.colors.warning : colours.first
                }
            }
            // What the thing is doing now: starting, running or failed.
            Item {
                anchors.right: parent.right
                anchors.top: parent.top
                width: 22
                height: 22
                VelkSpinner {
                    anchors.centerIn: parent
                    size: 15
                    visible: tile.busy
                    running: tile.busy
                }
                // Sound that runs moves its bars with its level; anything else glows.
                VelkSoundBars {
                    objectName: "abilityLiveBars"
                    anchors.centerIn: parent
                    visible: tile.running && !tile.busy && tile.hasLevel
                    active: visible
                    size: 20
                    tone: colours.name
                    level: tile.level
                }
                Rectangle {
                    objectName: "abilityLiveDot"
                    anchors.centerIn: parent
                    visible: tile.running && !tile.busy && !tile.hasLevel
                    width: 8
                    height: 8
                    radius: 4
                    color: colours.first
                }
                VelkIcon {
                    anchors.centerIn: parent
                    visible: tile.failed
                    glyph: VelkIcons.warning
                    size: 18
                    color: VelkTheme.colors.warning
                }
            }
        }
        Item { width: 1; height: tile.compact ? 8 : 10 }
        VelkText {
            width: parent.width
            role: "label"
            size: tile.compact ? 13.5 : 14.5
            weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
            text: tile.entry.label || ""
        }
        Item { width: 1; height: 2 }
        VelkText {
            objectName: "abilityDetail"
            width: parent.width
            role: "meta"
            size: tile.compact ? 11.5 : 12
            weight: tile.running ? Font.DemiBold : Font.Normal
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: tile.failed ? 5 : 2
            color: tile.failed ? VelkTheme.colors.warning
                 : tile.running ? (colours.name === "sound" ? VelkTheme.colors.accentText : VelkTheme.colors.text)
                 : VelkTheme.colors.textSecondary
            text: tile.entry.detail || ""
        }
        Item { visible: fixButton.visible; width: 1; height: 10 }
        VelkButton {
            id: fixButton
            objectName: "abilityFix"
            visible: tile.failed && (tile.entry.fix || "") !== ""
            compact: true
            tone: "secondary"
            text: qsTr("Open settings")
            onClicked: tile.fixWanted()
        }
    }
}
