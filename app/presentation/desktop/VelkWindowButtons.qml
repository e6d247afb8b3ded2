import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The window's own close, minimise and zoom buttons: the main window has no system title bar,
// so the frame draws them at its top-left corner, where the toolbar leaves them room. Tab
// reaches them first; Space or Return presses them.
Row {
    id: buttons

    property VelkWindowBridge bridge: null

    function act(name) {
        if (!buttons.bridge)
            return
        if (name === "close")
            buttons.bridge.close()
        else if (name === "minimize")
            buttons.bridge.minimize()
        else
            buttons.bridge.zoom()
    }

    spacing: 8

    Repeater {
        model: [
            { name: "close", label: qsTr("Close"), glyph: VelkIcons.close, tint: "#FF5F57" },
            { name: "minimize", label: qsTr("Minimize"), glyph: VelkIcons.remove, tint: "#FEBC2E" },
            { name: "zoom", label: qsTr("Zoom"), glyph: VelkIcons.openInFull, tint: "#28C840" },
        ]
        delegate: T.AbstractButton {
            id: dot
            required property var modelData
            objectName: "window-" + modelData.name
            width: 14
            height: 14
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            // The dots are small: the pointer may miss them by a few pixels.
            containmentMask: QtObject {
                function contains(point: point): bool {
                    return point.x >= -3 && point.y >= -3 && point.x < 17 && point.y < 17
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.onPressAction: buttons.act(dot.modelData.name)
            Keys.onReturnPressed: buttons.act(dot.modelData.name)
            Keys.onEnterPressed: buttons.act(dot.modelData.name)
            onClicked: buttons.act(dot.modelData.name)

            background: Rectangle {
                radius: 7
                color: dot.modelData.tint
                border.width: 1
                border.color: Qt.darker(dot.modelData.tint, 1.15)
                VelkFocusRing { shown: dot.visualFocus }
            }
            contentItem: VelkIcon {
                glyph: dot.modelData.glyph
                size: 11
                color: "#4D000000"
                visible: dot.hovered || dot.visualFocus
            }
        }
    }
}
