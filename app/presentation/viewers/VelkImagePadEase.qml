import QtQuick
import Parvolan.Theme

// How the picture's room eases when the viewer's bars show or hide.
NumberAnimation {
    duration: VelkTheme.motion.scaled(260)
    easing.type: Easing.Bezier
    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
}
