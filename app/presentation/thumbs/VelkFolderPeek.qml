import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// A folder's newest pictures and videos fanned out in place of its icon; `icon` shows while
// there is nothing to fan (no pictures, still looking, or an unreadable folder). `spread` fans
// the cards further apart without rebuilding their pictures.
Item {
    id: peek

    property string path: ""
    property Component icon: null
    property bool spread: false
    // A connected device's folder: its peeker, and how one of its entries is pictured (the
    // component reads `parent.entry`). Unset, the folder is this computer's.
    property bool ownPeeker: false
    property QtObject peeker: null
    property Component picture: null
    // With `hero` each card is tagged (tagOf) so that, when the folder opens, it flies onto the
    // tile of its file there; `scope` keeps the tags of a device's folder apart from ours.
    property bool hero: false
    property string scope: ""
    function tagOf(file) { return "pv-peek:" + peek.scope + "|" + peek.path + "|" + file }
    // Told after every finished look whether the folder has anything to fan out.
    signal content(bool hasContent)
    readonly property var entries: model.entries
    // The card's width for the box: the fan never leaves it.
    readonly property real cardWidth: Math.max(0, Math.min(0.9 * peek.height * 1.22, 0.52 * peek.width))
    readonly property real cardHeight: peek.cardWidth / 1.22
    property real t: peek.spread ? 1 : 0

    implicitWidth: 118
    implicitHeight: 80

    Behavior on t {
        NumberAnimation {
            duration: VelkTheme.motion.scaled(220)
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
    }

    VelkFolderPeekModel {
        id: model
        path: peek.path
        onLoaded: hasContent => peek.content(hasContent)
    }
    Binding {
        target: model
        property: "peeker"
        value: peek.peeker
        when: peek.ownPeeker
    }

    // (entry index, offset as a fraction of the card's width, angle in radians, scale), back
    // to front, for one, two and three entries.
    readonly property var placements: [
        [],
        [[0, 0, -0.035, 1]],
        [[1, 0.22, 0.07, 0.9], [0, -0.14, -0.035, 1]],
        [[1, -0.4, -0.11, 0.86], [2, 0.4, 0.11, 0.86], [0, 0, -0.02, 1]],
    ]

    Item {
        id: fan
        objectName: "fan"
        anchors.fill: parent
        opacity: peek.entries.length > 0 ? 1 : 0
        scale: peek.entries.length > 0 ? 1 : 0.96
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }
        Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] } }

        Repeater {
            model: peek.placements[Math.min(3, peek.entries.length)]
            delegate: VelkPeekFace {
                id: card
                required property var modelData
                readonly property int index0: modelData[0]
                objectName: "peekCard" + card.index0
                entry: peek.entries[card.index0] || ({})
                picture: peek.picture
                width: peek.cardWidth
                height: peek.cardHeight
                x: (peek.width - width) / 2 + modelData[1] * peek.cardWidth * (1 + 0.14 * peek.t)
                y: (peek.height - height) / 2 + (card.index0 === 0 ? -2 * peek.t : 0.05 * peek.cardHeight)
                scale: modelData[3]
                angle: modelData[2] * (1 + 0.3 * peek.t)
                readonly property VelkHeroTag heroTag: VelkHeroTag {
                    tag: peek.hero && card.entry.path ? peek.tagOf(card.entry.path) : ""
                    item: card
                }
            }
        }
    }
    Loader {
        objectName: "icon"
        anchors.centerIn: parent
        sourceComponent: peek.icon
        opacity: peek.entries.length > 0 ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260) } }
    }
}
