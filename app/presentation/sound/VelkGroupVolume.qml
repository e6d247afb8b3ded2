import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live
import Parvolan.Sound

// One volume for every speaker that plays this computer's sound: moving it keeps the speakers'
// proportions to the loudest; below it, each speaker's share of that.
Item {
    id: group

    required property VelkSoundControls controls

    readonly property var speakers: group.controls.speakers
    readonly property real master: group.controls.master

    VelkLiveLevels { id: levels }

    objectName: "groupVolume"
    implicitWidth: 320
    implicitHeight: column.implicitHeight + 10

    Column {
        id: column
        y: 5
        width: group.width
        spacing: 8
        Item {
            width: column.width
            height: slider.implicitHeight
            VelkText {
                id: title
                width: 84
                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                size: 13
                weight: Font.DemiBold
                text: "All " + group.speakers.length
            }
            VelkLiquidVolume {
                id: slider
                objectName: "groupVolumeSlider"
                anchors.left: title.right
                anchors.right: percent.left
                anchors.verticalCenter: parent.verticalCenter
                value: group.master
                max: 2
                semanticLabel: "All speakers volume"
                tone: "sound"
                // This computer's own sound is what every speaker in the group plays.
                level: { levels.revision; return levels.of("/sound") }
                onMoved: (value) => group.controls.setGroupVolume(value)
            }
            VelkText {
                id: percent
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                horizontalAlignment: Text.AlignRight
                role: "meta"
                size: 12
                text: VelkSoundMath.percent(slider.shown, 2)
            }
        }
        Flow {
            x: 84
            width: column.width - 84
            spacing: 6
            Repeater {
                model: group.speakers
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    objectName: "groupVolumePart"
                    radius: 999
                    color: Qt.alpha(VelkTheme.colors.accent, 0.08)
                    border.width: 1
                    border.color: Qt.alpha(VelkTheme.colors.accent, 0.25)
                    implicitWidth: chipRow.implicitWidth + 18
                    implicitHeight: chipRow.implicitHeight + 10
                    Row {
                        id: chipRow
                        x: 8
                        y: 5
                        spacing: 6
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 4
                            radius: 2
                            color: Qt.alpha(VelkTheme.colors.accent, 0.2)
                            Rectangle {
                                objectName: "groupVolumeBar"
                                width: parent.width * chip.modelData.fraction
                                height: parent.height
                                radius: 2
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0; color: VelkTheme.colors.accent }
                                    GradientStop { position: 1; color: VelkTheme.colors.accent2 }
                                }
                            }
                        }
                        VelkText {
                            objectName: "groupVolumePartText"
                            role: "meta"
                            size: 11.5
                            textFormat: Text.PlainText
                            text: chip.modelData.text
                        }
                    }
                }
            }
        }
    }
}
