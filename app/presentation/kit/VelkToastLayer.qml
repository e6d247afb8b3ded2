import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Where toasts appear: one per window, over everything, filling it. It draws the process's
// one toast (VelkToasts): the pill drops in from the top, rests, and leaves upwards; a tap or
// an upward swipe sends it away, a downward drag springs back. Screen readers hear it.
Item {
    id: layer

    property real topInset: 0
    property real entrance: 0
    property real dragOffset: 0
    property int shownSerial: 0

    anchors.fill: parent
    z: 1000
    Component.onCompleted: VelkToasts.hasLayer = true
    Component.onDestruction: VelkToasts.hasLayer = false

    readonly property color tint: {
        switch (VelkToasts.tone) {
        case VelkToasts.Success: return VelkTheme.colors.success
        case VelkToasts.Warning: return VelkTheme.colors.warning
        case VelkToasts.Danger: return VelkTheme.colors.danger
        default: return VelkTheme.colors.accentText
        }
    }

    Connections {
        target: VelkToasts
        function onChanged() {
            if (VelkToasts.phase === VelkToasts.Shown && VelkToasts.serial !== layer.shownSerial) {
                // A new toast replaces the old one at once, without its exit.
                layer.shownSerial = VelkToasts.serial
                exit.stop()
                enter.stop()
                layer.dragOffset = 0
                layer.entrance = 0
                if (VelkTheme.motion.animationsDisabled)
                    layer.entrance = 1
                else
                    enter.start()
            } else if (VelkToasts.phase === VelkToasts.Leaving) {
                enter.stop()
                if (VelkTheme.motion.animationsDisabled)
                    VelkToasts.exitFinished(VelkToasts.serial)
                else
                    exit.start()
            }
        }
    }

    SpringAnimation {
        id: enter
        target: layer
        property: "entrance"
        to: 1
        spring: 4
        damping: 0.3
        epsilon: 0.002
    }
    NumberAnimation {
        id: exit
        target: layer
        property: "entrance"
        to: -0.2
        duration: 200
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.4, 0, 1, 1, 1, 1]
        onFinished: VelkToasts.exitFinished(layer.shownSerial)
    }

    Rectangle {
        id: pill
        objectName: "toastPill"
        visible: VelkToasts.phase !== VelkToasts.Empty
        readonly property real maxWidth: Math.min(520, layer.width - 32)
        width: Math.min(pill.maxWidth, content.implicitWidth + 14 + 18)
        height: content.implicitHeight + 24
        x: (layer.width - width) / 2
        y: Math.max(layer.topInset, VelkToasts.topInset) + 8 + (layer.entrance - 1) * 90 + Math.min(0, layer.dragOffset)
        opacity: Math.max(0, Math.min(1, layer.entrance))
        radius: height / 2
        color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.text
        border.width: 1
        border.color: VelkTheme.colors.isDark ? VelkTheme.colors.line : "transparent"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: VelkToasts.message

        Row {
            id: content
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            VelkIcon {
                id: icon
                glyph: VelkToasts.icon
                size: 20
                color: layer.tint
                anchors.verticalCenter: parent.verticalCenter
            }
            VelkText {
                objectName: "toastMessage"
                text: VelkToasts.message
                role: "label"
                size: 14
                color: VelkTheme.colors.isDark ? VelkTheme.colors.text : VelkTheme.colors.background
                wrapMode: Text.Wrap
                maximumLineCount: 3
                width: Math.min(implicitWidth, pill.maxWidth - 14 - 18 - icon.implicitWidth - 10
                                               - (action.visible ? action.width + content.spacing : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
            // The toast's one action ("Undo"), pressed with the pointer or a screen reader.
            VelkText {
                id: action
                objectName: "toastAction"
                visible: VelkToasts.actionLabel !== ""
                text: VelkToasts.actionLabel
                role: "label"
                size: 14
                weight: Font.DemiBold
                color: VelkTheme.colors.isDark ? VelkTheme.colors.accentText : VelkTheme.colors.background
                font.underline: actionArea.containsMouse
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Button
                Accessible.name: action.text
                Accessible.onPressAction: VelkToasts.act(layer.shownSerial)
                MouseArea {
                    id: actionArea
                    anchors.fill: parent
                    anchors.margins: -8
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: VelkToasts.act(layer.shownSerial)
                }
            }
        }

        TapHandler { onTapped: VelkToasts.dismiss(layer.shownSerial) }
        DragHandler {
            id: drag
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            onTranslationChanged: layer.dragOffset = drag.translation.y
            onActiveChanged: {
                if (drag.active)
                    return
                if (layer.dragOffset < -24 || drag.centroid.velocity.y < -300)
                    VelkToasts.dismiss(layer.shownSerial)
                else
                    layer.dragOffset = 0
            }
        }
    }

    // Offered for tests and for gestures the handlers above do not see.
    function swipe(offset: real, velocity: real) {
        layer.dragOffset = offset
        if (offset < -24 || velocity < -300)
            VelkToasts.dismiss(layer.shownSerial)
        else
            layer.dragOffset = 0
    }
}
