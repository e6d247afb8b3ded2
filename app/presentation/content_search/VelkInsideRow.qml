import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// One file found inside: its thumbnail, its name, the chip that says why it matched and its
// passage with the matched words in bold. Texts from the files themselves are plain text.
Item {
    id: row
    // One hit as VelkFoundInside gives it: "path", "name", "why", "icon", "tint" and "words".
    required property var modelData
    signal tapped()
    objectName: "insideHit"
    Accessible.role: Accessible.Button
    Accessible.name: row.modelData.name + ", " + row.modelData.why
    // The passage the file matched with, heard after the row's name.
    Accessible.description: row.modelData.words.map(word => word.text).join(" ")
    Accessible.onPressAction: row.tapped()
    height: Math.max(46, details.height) + 16

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tap.hovered ? Qt.alpha(VelkTheme.colors.text, 0.035) : "transparent"
    }
    HoverHandler { id: tap }
    TapHandler {
        onTapped: row.tapped()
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
