import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The transfer corner's closed form. While jobs run: a progress ring, the combined speed and
// "2 going · 40% · 12s left"; after: how the last job ended. Tap or Enter opens the details;
// dragging reports each step (`moved`) and the release velocity (`dropped`).
FocusScope {
    id: pill

    property var summary: ({})
    property real maxWidth: 280
    signal tapped()
    signal moved(real dx, real dy)
    signal dropped(real vx, real vy)

    readonly property bool moving: pill.summary.moving === true

    width: Math.min(pill.maxWidth, row.implicitWidth + (pill.moving ? 24 : 26))
    height: row.implicitHeight + (pill.moving ? 16 : 18)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: pill.summary.label || ""
    Accessible.onPressAction: pill.tapped()
    Keys.onReturnPressed: pill.tapped()
    Keys.onEnterPressed: pill.tapped()
    Keys.onSpacePressed: pill.tapped()

    MouseArea {
        id: press
        property point last
        property real lastTime: 0
        property real vx: 0
        property real vy: 0
        property bool dragged: false
        anchors.fill: parent
        onPressed: mouse => {
            press.last = mapToItem(null, mouse.x, mouse.y)
            press.lastTime = Date.now()
            press.vx = 0
            press.vy = 0
            press.dragged = false
        }
        onPositionChanged: mouse => {
            const at = mapToItem(null, mouse.x, mouse.y)
            const dx = at.x - press.last.x
            const dy = at.y - press.last.y
            if (!press.dragged && Math.abs(dx) + Math.abs(dy) < 4)
                return
            const now = Date.now()
            const dt = Math.max(now - press.lastTime, 1) / 1000
            press.vx = dx / dt
            press.vy = dy / dt
            press.last = at
            press.lastTime = now
            press.dragged = true
            pill.moved(dx, dy)
        }
        onReleased: {
            if (press.dragged) {
                // A pause before letting go is a slow release.
                const still = Date.now() - press.lastTime > 100
                pill.dropped(still ? 0 : press.vx, still ? 0 : press.vy)
            } else {
                pill.tapped()
            }
        }
    }

    Row {
        id: row
        x: pill.moving ? 8 : 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        // The ring while moving, the ending badge after.
        Item {
            width: pill.moving ? 36 : 34
            height: width
            anchors.verticalCenter: parent.verticalCenter
            Canvas {
                id: ring
                anchors.fill: parent
                visible: pill.moving
                property real value: pill.summary.progress === undefined || pill.summary.progress < 0 ? 0.12 : pill.summary.progress
                Behavior on value {
                    NumberAnimation {
                        duration: VelkTheme.motion.scaled(480)
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                    }
                }
                onValueChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const r = width / 2 - 1.5
                    ctx.lineWidth = 3
                    ctx.strokeStyle = VelkTheme.colors.hairline
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                    ctx.stroke()
                    const sweep = Math.max(0, Math.min(1, ring.value)) * 2 * Math.PI
                    if (sweep <= 0)
                        return
                    ctx.lineCap = "round"
                    ctx.strokeStyle = VelkTheme.colors.accent
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + sweep)
                    ctx.stroke()
                }
            }
            VelkIcon {
                anchors.centerIn: parent
                visible: pill.moving
                glyph: pill.summary.icon || ""
                size: 15.84
                color: VelkTheme.colors.accentText
            }
            Rectangle {
                anchors.fill: parent
                visible: !pill.moving
                readonly property color tint: VelkTheme.colors[pill.summary.tone || "success"]
                radius: width / 2
                color: Qt.alpha(tint, 0.15)
                border.width: 1
                border.color: Qt.alpha(tint, 0.4)
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: pill.summary.icon || ""
                    size: 17.68
                    color: parent.tint
                }
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, pill.maxWidth - 70)
            spacing: 1
            VelkText {
                objectName: "pillLine1"
                width: Math.min(implicitWidth, pill.maxWidth - 70)
                text: pill.moving ? pill.summary.line1 : (pill.summary.label || "")
                textFormat: Text.PlainText
                role: "label"
                size: pill.moving ? 14 : 13
                elide: Text.ElideRight
                wrapMode: pill.moving ? Text.NoWrap : Text.Wrap
                maximumLineCount: pill.moving ? 1 : 2
            }
            VelkText {
                objectName: "pillLine2"
                visible: pill.moving && (pill.summary.line2 || "") !== ""
                width: Math.min(implicitWidth, pill.maxWidth - 70)
                text: pill.summary.line2 || ""
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
    VelkFocusRing { shown: pill.activeFocus; radius_: 26 }
}
