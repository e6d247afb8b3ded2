import QtQuick

// The player's own drawn symbols, where the icon font has none: two triangles for fast
// forward (`kind` "forward") and rewind ("back"), two bars for pause ("pause").
Item {
    id: glyph

    property string kind: "forward"
    property color color: "white"
    property real size: 24

    implicitWidth: glyph.size
    implicitHeight: glyph.size
    Accessible.role: Accessible.Graphic
    Accessible.name: glyph.kind

    Row {
        anchors.centerIn: parent
        spacing: glyph.size * 0.18
        visible: glyph.kind === "pause"
        Repeater {
            model: 2
            // qmllint disable unqualified
            delegate: Rectangle {
                width: glyph.size * 0.22
                height: glyph.size * 0.7
                radius: width / 3
                color: glyph.color
            }
        }
    }

    Canvas {
        anchors.fill: parent
        visible: glyph.kind !== "pause"
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        // Drawn pointing right; the rewind is the same mirrored.
        transform: Scale {
            origin.x: glyph.width / 2
            xScale: glyph.kind === "back" ? -1 : 1
        }
        onPaint: {
            const ctx = getContext("2d")
            const s = Math.min(width, height)
            ctx.reset()
            ctx.fillStyle = glyph.color
            ctx.beginPath()
            for (const left of [0.1, 0.5]) {
                ctx.moveTo(s * left, s * 0.2)
                ctx.lineTo(s * (left + 0.4), s * 0.5)
                ctx.lineTo(s * left, s * 0.8)
                ctx.closePath()
            }
            ctx.fill()
        }
    }
}
