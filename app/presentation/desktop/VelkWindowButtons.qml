import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The window's own close, minimise and zoom buttons: the main window has no system title bar,
// so the frame draws them at its top-left corner, where the toolbar leaves them room.
Row {
    id: buttons

    property VelkWindowBridge bridge: null

    spacing: 8

    Repeater {
        model: [
            { name: "close", label: qsTr("Close"), glyph: VelkIcons.close, tint: "#FF5F57" },
            { name: "minimize", label: qsTr("Minimize"), glyph: VelkIcons.remove, tint: "#FEBC2E" },
            { name: "zoom", label: qsTr("Zoom"), glyph: VelkIcons.openInFull, tint: "#28C840" },
        ]
        delegate: Rectangle {
            id: dot
            required property var modelData
            objectName: "window-" + modelData.name
            width: 14
            height: 14
            radius: 7
            color: modelData.tint
            border.width: 1
            border.color: Qt.darker(modelData.tint, 1.15)
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label

            VelkIcon {
                anchors.centerIn: parent
                glyph: dot.modelData.glyph
                size: 11
                color: "#4D000000"
                visible: area.containsMouse
            }
            MouseArea {
                id: area
                anchors.fill: parent
                anchors.margins: -3
                hoverEnabled: true
                onClicked: {
                    if (!buttons.bridge)
                        return
                    if (dot.modelData.name === "close")
                        buttons.bridge.close()
                    else if (dot.modelData.name === "minimize")
                        buttons.bridge.minimize()
                    else
                        buttons.bridge.zoom()
                }
            }
        }
    }
}
