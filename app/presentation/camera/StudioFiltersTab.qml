import QtQuick
import Parvolan.Camera

// The delegates reach the tab and its studio; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Every filter as a live tile, by group when roomy, in one strip when narrow; the strength while
// a filter is on.
Column {
    id: tab

    required property VelkCameraStudio studio
    property bool roomy: false

    spacing: 6

    Repeater {
        model: tab.roomy ? tab.studio.groups : []
        Column {
            id: group
            required property var modelData
            width: tab.width
            StudioHeading { text: group.modelData.label }
            // Rows stand further apart than tiles, so each tile's label reads with its own tile.
            Grid {
                width: tab.width
                columns: Math.max(1, Math.floor((tab.width + 6) / (96 + 6)))
                columnSpacing: 6
                rowSpacing: 12
                Repeater {
                    model: tab.studio.choices.filter(c => c.extra === group.modelData.name)
                    StudioFilterTile {
                        required property var modelData
                        studio: tab.studio
                        choice: modelData
                        side: 96
                    }
                }
            }
        }
    }
    ListView {
        visible: !tab.roomy
        width: tab.width
        height: tab.roomy ? 0 : 102
        orientation: ListView.Horizontal
        spacing: 6
        clip: true
        model: tab.roomy ? [] : tab.studio.choices
        delegate: StudioFilterTile {
            required property var modelData
            studio: tab.studio
            choice: modelData
            side: 74
        }
    }
    StudioSlider {
        visible: tab.studio.filter !== "none"
        width: tab.width
        label: "Strength"
        value: tab.studio.amount
        valueText: Math.round(tab.studio.amount * 100) + "%"
        resetValue: 1.0
        onSent: value => tab.studio.setAmount(value)
    }
}
