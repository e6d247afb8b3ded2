import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// One thing a device can do live with this computer: its icon, its name and its state in a
// word; a click starts or stops it, or opens it.
Rectangle {
    id: tile

    // One entry of `VelkDeviceLive.abilities`.
    property var entry: ({})
    property bool compact: false
    // Where the live level of the tile's audio point is read (`VelkDeviceLive`); none: no bars.
    property var levels: null
    signal tapped()
    // "Open settings" on a failed share whose fix the system settings hold.
    signal fixWanted()

    readonly property bool on: tile.entry.on === true
    readonly property bool busy: tile.entry.busy === true
    readonly property bool failed: tile.entry.failed === true
    readonly property real inner: tile.compact ? 12 : 14
    readonly property real ease: VelkTheme.motion.scaled(260)
    VelkTone { id: tone; name: tile.entry.tone || "sound" }

    objectName: "abilityTile:" + (tile.entry.ability || "")
    implicitHeight: body.implicitHeight + 2 * tile.inner
    radius: 18
    color: tile.failed ? Qt.alpha(VelkTheme.colors.warning, 0.10)
         : tile.on || tile.busy ? Qt.alpha(tone.first, 0.10) : VelkTheme.colors.surface
    border.width: 1
    border.color: tile.failed ? Qt.alpha(VelkTheme.colors.warning, 0.45)
                : tile.on || tile.busy ? Qt.alpha(tone.first, 0.35) : VelkTheme.colors.hairline
    Behavior on color { ColorAnimation { duration: tile.ease; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }

    Accessible.role: Accessible.Button
    Accessible.name: (tile.entry.label || "") + ", " + (tile.entry.detail || "")
    Accessible.checkable: tile.entry.toggles === true
    Accessible.checked: tile.entry.toggles === true && tile.on
    Accessible.onPressAction: tile.tapped()

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }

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
                gradient: tile.on ? lit : null
                color: tile.failed ? Qt.alpha(VelkTheme.colors.warning, 0.15) : Qt.alpha(tone.first, 0.12)
                Gradient {
                    id: lit
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: tone.first }
                    GradientStop { position: 1; color: tone.second }
                }
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: VelkIcons[tile.entry.icon] || ""
                    size: tile.compact ? 18 : 20
                    color: tile.on ? "white" : tile.failed ? VelkTheme.colors.warning : tone.first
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
                // A running share with a level: bars that dance with it, read at each frame.
                VelkSoundBars {
                    id: bars
                    objectName: "abilityLiveBars"
                    anchors.centerIn: parent
                    visible: tile.on && !tile.busy && tile.levels !== null && (tile.entry.levelId || "") !== ""
                    active: bars.visible
                    size: 20
                    tone: tone.name
                }
                FrameAnimation {
                    running: bars.visible
                    onTriggered: bars.level = tile.levels.levelOf(tile.entry.levelId)
                }
                Rectangle {
                    objectName: "abilityLiveDot"
                    anchors.centerIn: parent
                    visible: tile.on && !tile.busy && !bars.visible
                    width: 8
                    height: 8
                    radius: 4
                    color: tone.first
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
            weight: tile.on ? Font.DemiBold : Font.Normal
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: tile.failed ? 5 : 2
            color: tile.failed ? VelkTheme.colors.warning
                 : tile.on ? (tone.name === "sound" ? VelkTheme.colors.accentText : VelkTheme.colors.text)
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
