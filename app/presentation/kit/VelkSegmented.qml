import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// A choice of one among a few options: `options` is a list of { value, label, icon }. The
// thumb slides to the chosen segment; when the labels do not fit side by side in the width,
// the segments stack. Picking the chosen one again does nothing; another one emits `picked`.
Item {
    id: control

    property var options: []
    property var value
    property bool small: false
    signal picked(var value)

    readonly property int selectedIndex: {
        for (let i = 0; i < control.options.length; ++i)
            if (control.options[i].value === control.value)
                return i
        return 0
    }
    readonly property real rowHeight: control.small ? 36 : 48
    readonly property real pad: control.small ? 3 : 4
    readonly property real labelSize: control.small ? 12.5 : VelkTheme.type.label(VelkTheme.colors.text).size
    // Each option's icon and label, side by side.
    readonly property var contentWidths: {
        const widths = []
        for (let i = 0; i < control.options.length; ++i) {
            const icon = control.options[i].icon ? (control.small ? 14 : 16) + 6 : 0
            widths.push(measure.advanceWidth(control.options[i].label) + icon)
        }
        return widths
    }
    readonly property bool stacked: !VelkRules.segmentsFit(control.contentWidths, control.width, control.pad)
    // The least width at which the options still stand side by side (equal segments, each with
    // its padding), for a parent that may give it more room rather than let it stack.
    readonly property real fitWidth: control.contentWidths.length * (Math.max(0, ...control.contentWidths) + 8) + 2 * control.pad
    readonly property real segmentWidth: control.stacked ? control.width - 2 * control.pad
        : (control.width - 2 * control.pad) / Math.max(1, control.options.length)

    // The centre of the segment holding `value`, in this control's coordinates.
    function thumbCentre(value) {
        let index = 0
        for (let i = 0; i < control.options.length; ++i)
            if (control.options[i].value === value)
                index = i
        return control.stacked ? Qt.point(control.width / 2, control.pad + (index + 0.5) * control.rowHeight)
                               : Qt.point(control.pad + (index + 0.5) * control.segmentWidth, control.height / 2)
    }
    function choose(index) {
        const option = control.options[index]
        if (option === undefined || option.value === control.value)
            return
        control.picked(option.value)
    }

    implicitWidth: 320
    implicitHeight: control.options.length === 0 ? 0
        : control.stacked ? control.options.length * control.rowHeight + 2 * control.pad
        : control.rowHeight
    visible: control.options.length > 0
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Choice")
    Keys.onLeftPressed: control.choose(control.selectedIndex - 1)
    Keys.onRightPressed: control.choose(control.selectedIndex + 1)
    Keys.onUpPressed: control.choose(control.selectedIndex - 1)
    Keys.onDownPressed: control.choose(control.selectedIndex + 1)

    FontMetrics {
        id: measure
        font.family: VelkTheme.type.label(VelkTheme.colors.text).family
        font.pixelSize: Math.round(control.labelSize)
        font.weight: 600
    }

    Rectangle {
        id: track
        anchors.fill: parent
        color: VelkTheme.colors.surfaceRaised
        border.width: 1
        border.color: VelkTheme.colors.hairline
        radius: control.stacked ? 28 : height / 2
        VelkFocusRing { shown: control.activeFocus; radius_: track.radius }
    }

    Rectangle {
        id: thumb
        objectName: "thumb"
        x: control.pad + (control.stacked ? 0 : control.selectedIndex * control.segmentWidth)
        y: control.pad + (control.stacked ? control.selectedIndex * control.rowHeight : 0)
        width: control.segmentWidth
        height: control.stacked ? control.rowHeight : control.rowHeight - 2 * control.pad
        radius: control.stacked ? 24 : height / 2
        color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.line
        Behavior on x { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
        Behavior on y { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
    }

    Repeater {
        model: control.options
        // qmllint disable unqualified
        delegate: T.AbstractButton {
            id: segment
            required property var modelData
            required property int index
            x: control.pad + (control.stacked ? 0 : segment.index * control.segmentWidth)
            y: control.stacked ? control.pad + segment.index * control.rowHeight : 0
            width: control.segmentWidth
            height: control.stacked ? control.rowHeight : control.rowHeight
            focusPolicy: Qt.NoFocus
            checkable: false
            checked: segment.index === control.selectedIndex
            Accessible.role: Accessible.PageTab
            Accessible.name: segment.modelData.label
            Accessible.selected: segment.checked
            Accessible.onPressAction: control.choose(segment.index)
            onClicked: control.choose(segment.index)
            contentItem: Row {
                spacing: 6
                leftPadding: 4
                rightPadding: 4
                VelkIcon {
                    visible: !!segment.modelData.icon
                    glyph: segment.modelData.icon || ""
                    size: control.small ? 14 : 16
                    color: segment.checked ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                VelkText {
                    text: segment.modelData.label
                    role: "label"
                    size: control.labelSize
                    weight: 600
                    width: Math.min(implicitWidth, segment.width - 8)
                    elide: Text.ElideNone
                    clip: true
                    color: segment.checked ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                    Behavior on color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            // Centre the content in the segment.
            leftPadding: Math.max(0, (segment.width - segment.contentItem.implicitWidth) / 2)
        }
    }
}
