import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// A sticker that follows every face.
Column {
    id: tab

    required property VelkCameraStudio studio
    property bool roomy: false

    spacing: 10

    StudioHeading { text: "On your face" }
    Flow {
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.studio.choices
            Rectangle {
                id: sticker
                required property var modelData
                objectName: "studioChoice_" + modelData.name
                width: tab.roomy ? 84 : 64
                height: tab.roomy ? 92 : 72
                radius: 16
                color: modelData.selected ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.05)
                border.width: modelData.selected ? 2 : 1
                border.color: modelData.selected ? "white" : Qt.rgba(1, 1, 1, 0.08)
                scale: press.pressed ? 0.95 : 1
                Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(120) } }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: modelData.selected
                Accessible.onPressAction: tab.studio.choose(modelData.name)
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: parent.height * 0.16
                    textFormat: Text.PlainText
                    text: sticker.modelData.extra !== "" ? sticker.modelData.extra : VelkIcons.block
                    font.family: sticker.modelData.extra !== "" ? "Noto Color Emoji" : VelkIcons.family
                    font.pixelSize: tab.roomy ? 34 : 26
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                VelkText {
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: sticker.modelData.label
                    size: 11
                    weight: Font.DemiBold
                    color: "white"
                }
                MouseArea {
                    id: press
                    anchors.fill: parent
                    onClicked: tab.studio.choose(sticker.modelData.name)
                }
            }
        }
    }
    VelkText {
        width: tab.width
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        maximumLineCount: 4
        text: "They follow every face in the picture as it moves."
        size: 12
        color: Qt.rgba(1, 1, 1, 0.55)
    }
}
