import QtQuick
import Parvolan.Theme

// The pair of colours a live thing is drawn in: its sound, its microphone or its picture.
QtObject {
    id: tone

    property string name: "sound"
    readonly property color first: tone.name === "mic" ? VelkTheme.colors.warning
                                 : tone.name === "camera" ? VelkTheme.colors.success : VelkTheme.colors.accent
    readonly property color second: tone.name === "mic" ? Qt.tint(VelkTheme.colors.warning, Qt.alpha(VelkTheme.colors.danger, 0.55))
                                  : VelkTheme.colors.accent2
}
