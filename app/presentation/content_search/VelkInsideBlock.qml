pragma ComponentBehavior: Bound

import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.ContentSearch

// "Found inside": under a listing while the person types, the files whose text matches, each
// with the reason it matched and its passage, the matched words in bold. Texts from the files
// themselves are plain text, word by word.
Column {
    id: block

    property alias query: inside.query
    property alias exclude: inside.exclude
    property alias device: inside.device
    property real pad: 20
    // Room above the heading, when the block follows a page's own list.
    property real topPad: 0
    // Opens one hit; `paths` are all the hits shown.
    signal openHit(string path, var paths)

    visible: inside.shown
    spacing: 6

    VelkFoundInside {
        id: inside
        onHitsChanged: block.answeredFor = inside.query.trim()
    }
    // A row comes in once for its query and file: the same answer again, or the same file for
    // the same words, leaves it where it is.
    property string answeredFor: ""
    property var revealed: ({})

    Item {
        visible: block.topPad > 0
        width: 1
        height: Math.max(0, block.topPad - block.spacing)
    }
    Item {
        x: block.pad
        width: block.width - 2 * block.pad
        height: 28
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            VelkText {
                role: "titleSmall"
                size: 15
                text: qsTr("Found inside")
                Accessible.role: Accessible.Heading
            }
            VelkText {
                visible: inside.hits.length > 0
                role: "meta"
                color: VelkTheme.colors.textTertiary
                text: inside.hits.length
            }
        }
        Row {
            visible: inside.status !== ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Rectangle {
                id: pulse
                visible: !inside.waiting
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: VelkTheme.colors.accent
                SequentialAnimation on opacity {
                    objectName: "loop"
                    loops: Animation.Infinite
                    // Every files page holds this block, mostly hidden: a loop left running there
                    // keeps the window drawing frames it never shows, at the cost of a core.
                    running: pulse.VelkOnScreen.moving
                    NumberAnimation {
                        from: 0.35; to: 1.0; duration: 1400
                        easing.type: Easing.BezierSpline; easing.bezierCurve: [0.77, 0, 0.175, 1, 1, 1]
                    }
                    NumberAnimation {
                        from: 1.0; to: 0.35; duration: 1400
                        easing.type: Easing.BezierSpline; easing.bezierCurve: [0.77, 0, 0.175, 1, 1, 1]
                    }
                }
            }
            VelkText {
                objectName: "insideStatus"
                role: "meta"
                color: VelkTheme.colors.textTertiary
                elide: Text.ElideRight
                text: inside.status
            }
        }
    }

    Repeater {
        model: inside.hits
        delegate: Item {
            id: hit
            required property var modelData
            required property int index
            readonly property string key: block.answeredFor + ":" + hit.modelData.path
            width: block.width
            height: row.height
            Component.onCompleted: block.revealed[hit.key] = true

            VelkReveal {
                width: hit.width
                height: hit.height
                index: Math.min(hit.index, 8)
                distance: 8
                duration: 320
                animate: !(hit.key in block.revealed)

                VelkInsideRow {
                    id: row
                    modelData: hit.modelData
                    x: block.pad - 6
                    width: block.width - 2 * block.pad + 12
                    onTapped: block.openHit(hit.modelData.path, inside.paths)
                }
            }
        }
    }
}
