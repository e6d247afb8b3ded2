import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// The appearance choice of the settings: the system's, light or dark, played with the theme
// reveal from the segment that was picked. The choice is saved and comes back at start.
VelkCard {
    id: card

    implicitWidth: 360
    padding: 20

    // Where the reveal grows from: the picked segment, a little above the control's bottom
    // edge, or its own slot when the segments are stacked.
    function revealOrigin(index) {
        if (choice.width <= 0 || choice.height <= 0)
            return undefined
        const box = choice.mapToItem(null, 0, 0)
        if (choice.height > 60)
            return Qt.point(box.x + choice.width / 2, box.y + 4 + (choice.height - 8) * (index + 0.5) / 3)
        return Qt.point(box.x + choice.width * (index + 0.5) / 3, box.y + choice.height - 24)
    }

    Column {
        width: card.availableWidth
        spacing: 16
        Row {
            width: parent.width
            spacing: 12
            VelkIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: VelkIcons.contrast
                size: 20
                color: VelkTheme.colors.textSecondary
            }
            VelkText {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Appearance")
                role: "titleSmall"
                color: VelkTheme.colors.text
                Accessible.role: Accessible.Heading
            }
        }
        VelkSegmented {
            id: choice
            objectName: "appearanceChoice"
            width: parent.width
            options: [
                { value: "system", label: qsTr("System"), icon: VelkIcons.contrast },
                { value: "light", label: qsTr("Light"), icon: VelkIcons.lightMode },
                { value: "dark", label: qsTr("Dark"), icon: VelkIcons.darkMode },
            ]
            value: VelkTheme.appearance.mode
            Accessible.name: qsTr("Appearance")
            onPicked: value => {
                const index = ["system", "light", "dark"].indexOf(value)
                VelkTheme.appearance.setModeAnimated(value, card.revealOrigin(index))
            }
        }
    }
}
