import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// One modal surface of the overlay host: on a wide window a centred glass panel over a dimmed
// backdrop, on a narrow one a bottom sheet that slides up. Esc and a barrier tap dismiss it
// (unless `dismissible` is off), and so does pulling the sheet down (unless `draggable` is
// off); `close(result)` hands the result to the caller's promise.
// The content must declare `property var sheet`, through which it reaches this object.
FocusScope {
    id: modal

    property bool desktop: true
    property bool dismissible: true
    property bool showHandle: true
    property bool draggable: true
    // What a screen reader calls the tap outside the sheet that closes it.
    property string dismissLabel: qsTr("Dismiss")
    // The panel of a wide window: its widest and tallest (0: most of the window), where it sits
    // between the window's middle (0) and its top (-1), and the size it grows from.
    property real panelWidth: 480
    property real panelHeight: 0
    property real panelAlign: 0
    property real panelScale: 0.98
    // How far the sheet has been pulled down below its place.
    property real pull: 0
    property Component content: null
    property var props: ({})
    property real progress: 0
    property bool closing: false
    // Floating overlays hide while a modal is on top (VelkBottomChrome).
    readonly property bool velkOverlay: true
    property Item body: null
    // What had the keyboard when the surface opened; the overlay host gives it back on leaving.
    property Item returnFocus: null

    signal gone()
    signal settled(var result)

    function close(result) {
        if (modal.closing)
            return
        modal.closing = true
        modal.settled(result === undefined ? null : result)
        shrink.duration = VelkTheme.motion.scaled(modal.desktop ? 260 : 240)
        shrink.start()
    }
    function dismiss() {
        if (modal.dismissible)
            modal.close(null)
    }

    anchors.fill: parent
    focus: true
    Keys.onEscapePressed: modal.dismiss()
    Component.onCompleted: {
        if (modal.content) {
            const initial = Object.assign({ sheet: modal }, modal.props)
            modal.body = modal.content.createObject(holder, initial)
            modal.body.width = Qt.binding(() => holder.width)
        }
        modal.forceActiveFocus()
        grow.duration = VelkTheme.motion.scaled(modal.desktop ? 260 : 440)
        grow.start()
    }

    NumberAnimation {
        id: grow
        target: modal
        property: "progress"
        to: 1
        easing.type: Easing.Bezier
        easing.bezierCurve: modal.desktop ? [0.23, 1, 0.32, 1, 1, 1] : [0.32, 0.72, 0, 1, 1, 1]
    }
    NumberAnimation {
        id: shrink
        target: modal
        property: "progress"
        to: 0
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.4, 0, 1, 1, 1, 1]
        onFinished: modal.gone()
    }

    Rectangle {
        id: barrier
        anchors.fill: parent
        color: "black"
        opacity: modal.progress * (VelkTheme.colors.isDark ? 0.38 : modal.desktop ? 0.14 : 0.18)
        objectName: "sheetBarrier"
        Accessible.role: Accessible.Button
        Accessible.name: modal.dismissLabel
        MouseArea {
            anchors.fill: parent
            onClicked: modal.dismiss()
        }
    }

    Item {
        id: frame
        objectName: modal.desktop ? "panel" : "sheet"
        readonly property real maxHeight: !modal.desktop ? modal.height - 24
                                          : modal.panelHeight > 0 ? Math.min(modal.panelHeight, modal.height - 48)
                                          : 0.86 * modal.height - 48
        width: modal.desktop ? Math.min(modal.panelWidth, modal.width - 48) : modal.width
        height: Math.min(frame.maxHeight, (modal.body ? modal.body.implicitHeight : 0) + (modal.desktop ? 18 : (modal.showHandle ? 27 : 14)))
        x: (modal.width - width) / 2
        y: modal.desktop ? 24 + (modal.height - 48 - height) * (1 + modal.panelAlign) / 2 + 0.025 * height * (1 - modal.progress)
                         : modal.height - height * modal.progress + modal.pull
        opacity: modal.desktop ? modal.progress : 1
        scale: modal.desktop ? modal.panelScale + (1 - modal.panelScale) * modal.progress : 1
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Sheet")
        // Taps on the surface stay on it; a pull down on it (the handle, or between the rows)
        // drags the sheet, taking over from the press once it passes the drag threshold.
        MouseArea {
            anchors.fill: parent
            DragHandler {
                id: pullDown
                enabled: !modal.desktop && modal.draggable && !modal.closing
                target: null
                xAxis.enabled: false
                onTranslationChanged: modal.pull = Math.max(0, pullDown.translation.y)
                onActiveChanged: {
                    if (pullDown.active) {
                        settleBack.stop()
                        return
                    }
                    if (VelkRules.sheetPullDismisses(modal.pull, frame.height, pullDown.centroid.velocity.y))
                        modal.close(null)
                    else
                        settleBack.start()
                }
            }
        }
        NumberAnimation {
            id: settleBack
            target: modal
            property: "pull"
            to: 0
            duration: VelkTheme.motion.scaled(240)
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.32, 0.72, 0, 1, 1, 1]
        }

        VelkGlass {
            objectName: "panelGlass"
            anchors.fill: parent
            visible: modal.desktop
            radius: 24
            tick: [frame.x, frame.y, frame.scale]
        }
        // The sheet's glass runs past the window's bottom edge, so only its top corners round.
        // Its blur grows in with the slide and fades as the sheet leaves.
        VelkGlass {
            objectName: "sheetGlass"
            visible: !modal.desktop
            anchors.fill: parent
            anchors.bottomMargin: -28
            radius: 28
            shadow: false
            blur: 28 * VelkRules.ease(0.23, 1, 0.32, 1, Math.max(0, Math.min(1, modal.progress)))
            tick: [frame.x, frame.y]
            darkTint: Qt.rgba(0x15 / 255, 0x15 / 255, 0x1A / 255, 0.76)
            lightTint: Qt.rgba(0xFC / 255, 0xFB / 255, 0xF8 / 255, 0.80)
            edgeWidth: 1
            Rectangle {
                visible: modal.showHandle
                width: 38; height: 5; radius: 3
                y: 10
                anchors.horizontalCenter: parent.horizontalCenter
                color: VelkTheme.colors.line
            }
        }
        Flickable {
            anchors.fill: parent
            anchors.topMargin: modal.desktop ? 18 : (modal.showHandle ? 27 : 14)
            contentHeight: modal.body ? modal.body.implicitHeight : 0
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            FocusScope {
                id: holder
                width: parent.width
                height: modal.body ? modal.body.implicitHeight : 0
                focus: true
            }
        }
    }
}
