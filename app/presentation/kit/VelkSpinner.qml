import QtQuick
import Parvolan.Theme

// A turning arc, `size` square, in the accent (or `color`).
Item {
    id: spinner

    property real size: 24
    property real stroke: 2.4
    property color color: VelkTheme.colors.accentText
    property bool running: true

    implicitWidth: spinner.size
    implicitHeight: spinner.size
    Accessible.role: Accessible.Indicator
    Accessible.name: qsTr("Loading")

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.stroke
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            const r = (width - spinner.stroke) / 2
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            objectName: "loop"
            from: 0; to: 360; duration: 900
            loops: Animation.Infinite
            // A hidden window's animations tick on a timer of their own: they stop with it.
            running: spinner.running && spinner.visible && spinner.opacity > 0
                     && spinner.Window.visibility !== Window.Hidden && spinner.Window.visibility !== Window.Minimized
        }
    }
    onColorChanged: arc.requestPaint()
}
