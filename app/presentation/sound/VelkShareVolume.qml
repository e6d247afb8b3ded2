import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live
import Parvolan.Sound

// The volume of one running share: its label, a liquid volume and the percentage. Takes no room
// while the device has not said its own volumes.
Item {
    id: row

    required property VelkSoundControls controls
    property string share: "hearIt"
    property string label: ""

    // The revision is read in the condition: a bare read of it the compiler drops as unused, and
    // the row would then never read the volume again.
    readonly property var volume: row.controls.revision >= 0 ? row.controls.shareVolume(row.share) : ({})
    readonly property bool micTone: row.share === "itsMic" || row.share === "myMic"

    VelkLiveLevels { id: levels }

    // Whether the row has something to show (its visibility also follows its parents').
    readonly property bool wanted: row.volume.shown === true

    objectName: "shareVolume"
    visible: row.wanted
    implicitHeight: row.wanted ? slider.implicitHeight + 10 : 0
    implicitWidth: 320

    VelkText {
        id: title
        x: 0
        width: 92
        anchors.verticalCenter: parent.verticalCenter
        role: "label"
        size: 13
        weight: Font.Medium
        textFormat: Text.PlainText
        text: row.label
    }
    VelkLiquidVolume {
        id: slider
        objectName: "shareVolumeSlider"
        anchors.left: title.right
        anchors.right: percent.left
        anchors.verticalCenter: parent.verticalCenter
        value: row.volume.value || 0
        max: 2
        semanticLabel: row.label + " volume"
        tone: row.micTone ? "mic" : "sound"
        level: { levels.revision; return levels.of(row.volume.levelId || "") }
        onMoved: (value) => row.controls.setShareVolume(row.share, value)
    }
    VelkText {
        id: percent
        objectName: "shareVolumeText"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        horizontalAlignment: Text.AlignRight
        role: "meta"
        size: 12
        text: VelkSoundMath.percent(slider.shown, 2)
    }
}
