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
                visible: !inside.waiting
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: VelkTheme.colors.accent
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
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

                Item {
                    id: row
                    readonly property var modelData: hit.modelData
                    objectName: "insideHit"
                    Accessible.role: Accessible.Button
                    Accessible.name: row.modelData.name + ", " + row.modelData.why
                    // The passage the file matched with, heard after the row's name.
                    Accessible.description: row.modelData.words.map(word => word.text).join(" ")
                    Accessible.onPressAction: block.openHit(row.modelData.path, inside.paths)
                    x: block.pad - 6
                    width: block.width - 2 * block.pad + 12
                    height: Math.max(46, details.height) + 16

                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: tap.hovered ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
                    }
                    HoverHandler { id: tap }
                    TapHandler {
                        onTapped: block.openHit(row.modelData.path, inside.paths)
                    }
                    VelkFileThumb {
                        x: 6
                        y: 8
                        width: 46
                        height: 46
                        path: row.modelData.path
                        size: 46
                        radius: 10
                        Accessible.ignored: true
                    }
                    Column {
                        id: details
                        x: 6 + 46 + 14
                        y: 8
                        width: row.width - x - 6
                        spacing: 4
                        VelkText {
                            width: parent.width
                            role: "label"
                            size: 15
                            weight: Font.Medium
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            text: row.modelData.name
                        }
                        Flow {
                            width: parent.width
                            spacing: 4
                            // Two lines at most.
                            height: Math.min(implicitHeight, 40)
                            clip: true
                            Rectangle {
                                objectName: "insideWhy"
                                radius: 6
                                color: row.modelData.tint
                                width: chip.implicitWidth + 12
                                height: chip.implicitHeight + 4
                                Row {
                                    id: chip
                                    x: 5
                                    y: 2
                                    spacing: 3
                                    VelkIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        glyph: VelkIcons[row.modelData.icon]
                                        size: 12
                                        color: "#0B0B0C"
                                    }
                                    VelkText {
                                        objectName: "insideWhyText"
                                        role: "meta"
                                        size: 11
                                        weight: Font.DemiBold
                                        color: "#0B0B0C"
                                        textFormat: Text.PlainText
                                        text: row.modelData.why
                                    }
                                }
                            }
                            Repeater {
                                model: row.modelData.words
                                delegate: VelkText {
                                    required property var modelData
                                    role: "bodySmall"
                                    weight: modelData.bold ? Font.DemiBold : 0
                                    textFormat: Text.PlainText
                                    text: modelData.text
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
