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
            { name: "close", label: qsTr("Close"), glyph: "\u00D7", tint: "#FF5F57" },
            { name: "minimize", label: qsTr("Minimize"), glyph: "\u2212", tint: "#FEBC2E" },
            { name: "zoom", label: qsTr("Zoom"), glyph: "+", tint: "#28C840" },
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

            Text {
                anchors.centerIn: parent
                text: dot.modelData.glyph
                font.pixelSize: 11
                font.bold: true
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
