import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// A device's ability tiles in balanced rows, then a card for each thing this computer lends
// it. Takes no room when the device offers nothing and borrows nothing.
Item {
    id: tray

    property string fingerprint: ""
    property string name: ""
    property string kind: "phone"
    property bool compact: false
    property bool showTiles: true
    property bool showStarted: true

    VelkDeviceLive {
        id: live
        fingerprint: tray.fingerprint
        name: tray.name
        kind: tray.kind
        showStarted: tray.showStarted
    }
    VelkLiveLevels { id: levels }
    readonly property var abilities: tray.showTiles ? live.abilities : []
    readonly property var grid: VelkLiveShapes.trayGrid(tray.abilities.length, tray.width, tray.compact)
    readonly property bool empty: tray.abilities.length === 0 && live.lends.length === 0

    objectName: "deviceTray"
    visible: !tray.empty
    implicitHeight: tray.empty ? 0 : column.implicitHeight
    clip: true
    Behavior on implicitHeight {
        enabled: !VelkTheme.motion.animationsDisabled
        NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    Column {
        id: column
        width: tray.width
        spacing: 0
        Column {
            spacing: tray.grid.gap
            Repeater {
                model: tray.grid.rows
                delegate: Row {
                    id: row
                    required property int index
                    readonly property int first: row.index * tray.grid.perRow
                    // A count, not the entries: the tiles stay as the entries change, so a tile
                    // keeps its fill and where it was tapped while its share starts.
                    readonly property int count: Math.max(0, Math.min(tray.abilities.length, row.first + tray.grid.perRow) - row.first)
                    readonly property real tallest: {
                        let most = 0
                        for (let i = 0; i < row.children.length; ++i)
                            most = Math.max(most, row.children[i].implicitHeight || 0)
                        return most
                    }
                    spacing: tray.grid.gap
                    Repeater {
                        model: row.count
                        delegate: VelkAbilityTile {
                            required property int index
                            readonly property var modelData: tray.abilities[row.first + index] || ({})
                            entry: modelData
                            compact: tray.compact
                            level: { levels.revision; return levels.of(modelData.levelId || "") }
                            width: tray.grid.tileWidth
                            height: row.tallest
                            onTapped: live.act(modelData.ability)
                            onFixWanted: live.openFix(modelData.ability, modelData.fix)
                        }
                    }
                }
            }
        }
        // Under each running ability, the card its feature registered for it ("started/<ability>").
        // Made again only when which abilities run changes, not at each change of their words (a
        // share's delay moves every second): a card made again loses what the pointer was on.
        Repeater {
            id: startedCards
            // A text changes only when its value does: the model is made again only then.
            readonly property string runningNames: tray.showStarted
                ? tray.abilities.filter(entry => entry.on).map(entry => entry.ability).join(" ") : ""
            model: startedCards.runningNames === "" ? [] : startedCards.runningNames.split(" ")
            delegate: Item {
                id: startedSlot
                required property string modelData
                readonly property url file: VelkDesktopRegistry.optionalPage("started/" + startedSlot.modelData)
                // A card another module registered: it says itself whether it has anything to show.
                readonly property var card: startedLoader.item
                readonly property bool shown: startedSlot.card !== null && !startedSlot.card.empty
                width: column.width
                visible: startedSlot.shown
                height: startedSlot.shown ? startedCard.height + 10 : 0
                Rectangle {
                    id: startedCard
                    objectName: "startedCard"
                    y: 10
                    width: parent.width
                    height: startedLoader.height + 18
                    radius: 20
                    color: VelkTheme.colors.surface
                    border.width: 1
                    border.color: VelkTheme.colors.hairline
                    Loader {
                        id: startedLoader
                        x: 14
                        y: 8
                        width: parent.width - 28
                        active: String(startedSlot.file) !== ""
                        source: startedSlot.file
                        onLoaded: {
                            item["width"] = Qt.binding(() => startedLoader.width)
                            item["fingerprint"] = Qt.binding(() => tray.fingerprint)
                            item["name"] = Qt.binding(() => tray.name)
                            item["ability"] = startedSlot.modelData
                        }
                    }
                }
            }
        }
        Repeater {
            model: live.lends
            delegate: Item {
                id: lendSlot
                required property var modelData
                required property int index
                width: column.width
                height: card.implicitHeight + 10
                VelkLendCard {
                    id: card
                    y: 10
                    width: parent.width
                    text: lendSlot.modelData.text
                    tone: lendSlot.modelData.tone
                    level: { levels.revision; return levels.of(lendSlot.modelData.levelId || "") }
                    onStop: live.stopLend(lendSlot.index)
                }
            }
        }
    }
}
