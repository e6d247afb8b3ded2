import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A transfer's progress bar; a negative `progress` means not known yet, and a short segment then
// sweeps the track.
VelkRunningBar {
    id: line

    property real progress: -1

    fraction: line.progress
    height: 4
    radius: 8
    color: VelkTheme.colors.surfaceHigh
    barColor: VelkTheme.colors.inverse
}
