import QtQuick
import Parvolan.Theme
import Parvolan.Screen
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// The touch-up and one slider per adjustment, in two columns when roomy.
Column {
    id: tab

    required property VelkCameraStudio studio
    property bool roomy: false
    readonly property real cell: tab.roomy ? (tab.width - 28) / 2 : tab.width

    spacing: 6

    StudioSlider {
        width: tab.cell
        label: "Touch up"
        iconText: VelkIcons.face
        value: tab.studio.touchUp
        valueText: tab.studio.touchUpText
        resetValue: 0
        onSent: value => tab.studio.setTouchUp(value)
    }
    Flow {
        width: tab.width
        spacing: 6
        Repeater {
            model: tab.studio.tunes
            Item {
                id: tune
                required property var modelData
                required property int index
                width: tab.cell + (tab.roomy && tune.index % 2 === 0 ? 28 - 6 : 0)
                height: slider.implicitHeight
                StudioSlider {
                    id: slider
                    width: tab.cell
                    label: tune.modelData.label
                    from: tune.modelData.minimum
                    to: 1
                    centred: tune.modelData.centred
                    value: tune.modelData.value
                    valueText: tune.modelData.text
                    resetValue: 0
                    onSent: value => tab.studio.setTune(tune.modelData.name, value)
                }
            }
        }
    }
    VelkCameraButton {
        visible: tab.studio.adjusted
        objectName: "studioResetAdjust"
        size: 36
        shortText: "Reset"
        tooltip: "Put every slider back"
        onClicked: tab.studio.resetAdjust()
    }
}
