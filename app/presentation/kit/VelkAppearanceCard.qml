import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The appearance choice of the settings: light, dark or the system's, played with the theme
// reveal from the control that was picked. The choice is saved and comes back at start.
VelkCard {
    id: card

    implicitWidth: 360

    Column {
        width: card.availableWidth
        spacing: 12
        VelkEyebrow { width: parent.width; label: qsTr("Appearance") }
        VelkSegmented {
            id: choice
            objectName: "appearanceChoice"
            width: parent.width
            options: [
                { value: "light", label: qsTr("Light"), icon: VelkIcons.lightMode },
                { value: "dark", label: qsTr("Dark"), icon: VelkIcons.darkMode },
                { value: "system", label: qsTr("System"), icon: VelkIcons.contrast },
            ]
            value: VelkTheme.appearance.mode
            Accessible.name: qsTr("Appearance")
            onPicked: value => {
                const centre = choice.mapToItem(null, choice.thumbCentre(value))
                VelkTheme.appearance.setModeAnimated(value, centre)
            }
        }
    }
}
