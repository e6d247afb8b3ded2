import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A device's round face in its own colour, with an optional ring that tells its state
// ("live", "connected", "reconnecting") and an optional badge in the corner.
Item {
    id: avatar

    property color tone: "#A9C8FF"
    property real size: 46
    property string iconText: VelkIcons.mobile
    property string ring: "none"
    // 0..1: how far the ring has turned; the owner drives it.
    property real spin: 0
    property Component badge: null

    width: avatar.size + 14
    height: avatar.size + 14

    Canvas {
        id: ringPaint
        anchors.fill: parent
        visible: avatar.ring !== "none"
        property real turn: avatar.spin
        property string kind: avatar.ring
        onTurnChanged: requestPaint()
        onKindChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const inset = 2.2
            const cx = width / 2, cy = height / 2, r = Math.min(width, height) / 2 - inset
            const a = ringPaint.turn * 2 * Math.PI
            ctx.lineWidth = 2.4
            ctx.lineCap = "round"
            const colors = VelkTheme.colors
            if (kind === "live") {
                const gradient = ctx.createConicalGradient(cx, cy, -a)
                gradient.addColorStop(0, colors.accent)
                gradient.addColorStop(0.5, colors.accent2)
                gradient.addColorStop(1, colors.accent)
                ctx.strokeStyle = gradient
                ctx.beginPath(); ctx.arc(cx, cy, r, 0, 2 * Math.PI); ctx.stroke()
            } else if (kind === "connected") {
                ctx.strokeStyle = colors.success
                ctx.beginPath(); ctx.arc(cx, cy, r, 0, 2 * Math.PI); ctx.stroke()
            } else if (kind === "reconnecting") {
                ctx.strokeStyle = Qt.alpha(colors.warning, 0.25)
                ctx.beginPath(); ctx.arc(cx, cy, r, 0, 2 * Math.PI); ctx.stroke()
                ctx.strokeStyle = colors.warning
                ctx.beginPath(); ctx.arc(cx, cy, r, 3 * a, 3 * a + 0.6 * Math.PI); ctx.stroke()
            }
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: avatar.size
        height: avatar.size
        radius: avatar.size / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.tint(avatar.tone, Qt.rgba(1, 1, 1, 0.38)) }
            GradientStop { position: 1; color: avatar.tone }
        }
        VelkIcon {
            anchors.centerIn: parent
            glyph: avatar.iconText
            size: avatar.size * 0.44
            color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.8)
            Accessible.ignored: true
        }
    }

    Loader {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 3
        anchors.bottomMargin: 3
        sourceComponent: avatar.badge
    }
}
