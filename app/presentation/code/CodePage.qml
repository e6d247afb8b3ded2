pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Code

// The file viewer's page for a source file: one card with the language, the line count and the
// first screenful of highlighted lines, scaled to fit; the rest is the editor's job. Pinch or
// double-tap zooms the card. Built to the viewer's page contract (VelkViewerPageHost); `host`
// is untyped here so that this module need not import the viewer's.
Item {
    id: page

    required property string path
    required property var host

    readonly property bool current: page.host.current
    // A drag down from the code's top, or up at its end, pulls the viewer; a zoomed sheet keeps
    // every drag.
    readonly property bool pullsViewer: true
    readonly property real scrollY: page.whole ? -list.contentY : 0
    readonly property bool atTop: !page.whole || list.atYBeginning
    readonly property bool active: page.host.warm && !page.host.leaving
    readonly property real insetLeft: page.host.insetLeft
    readonly property real insetTop: page.host.insetTop
    readonly property real insetRight: page.host.insetRight
    readonly property real insetBottom: page.host.insetBottom
    // The viewer's code bar floats over the bottom middle: the pill moves aside.
    readonly property bool compact: page.host.chrome

    function tapped() { page.host.tapped() }
    function zoomed(value) { page.host.zoomed(value) }

    onCurrentChanged: if (!page.current) zoom.reset()

    CodeSheetModel {
        id: sheet
        path: page.path
        active: page.active
        dark: VelkTheme.colors.isDark
        cellWidth: cell.advanceWidth / 20
        availableWidth: body.width
        availableHeight: body.height
        onUnreadable: page.host.unreadable()
    }

    // The whole text, once read, replaces the first screenful: the rows on screen are built as
    // the list scrolls and coloured as they are asked for.
    CodeLinesModel {
        id: lines
        path: page.path
        active: page.active && sheet.status === "ready"
        dark: VelkTheme.colors.isDark
    }
    readonly property bool whole: lines.status === "ready"
    readonly property real listGutter: lines.digits * sheet.cellWidth
    readonly property real listWidth: page.listGutter + 14 + lines.columns * sheet.cellWidth
    readonly property real listFit: body.width - 28 <= 0 ? 1 : Math.min(1, (body.width - 28) / page.listWidth)
    readonly property real shownFit: page.whole ? page.listFit : sheet.fit

    TextMetrics {
        id: cell
        font.family: "Geist Mono"
        font.pixelSize: 13
        text: "MMMMMMMMMMMMMMMMMMMM"
    }

    Text {
        textFormat: Text.PlainText
        visible: sheet.status === "failed"
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: sheet.errorText
        color: VelkTheme.colors.textSecondary
        font.pixelSize: 15
        TapHandler { onTapped: page.tapped() }
    }

    Item {
        id: zoom
        visible: sheet.status !== "failed"
        x: page.insetLeft
        y: page.insetTop
        width: page.width - page.insetLeft - page.insetRight
        height: page.height - page.insetTop - page.insetBottom
        property real scaleFactor: 1
        function reset() { zoom.scaleFactor = 1; card.x = 0; card.y = 0 }
        onScaleFactorChanged: page.zoomed(zoom.scaleFactor > 1.01)

        Rectangle {
            id: card
            width: zoom.width
            height: zoom.height
            scale: zoom.scaleFactor
            radius: 18
            clip: true
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.hairline

            Row {
                id: header
                x: 14
                y: 12
                width: card.width - 28
                height: 28
                spacing: 10

                Rectangle {
                    width: 28
                    height: 28
                    radius: 9
                    border.width: 1
                    border.color: VelkTheme.colors.hairline
                    color: VelkTheme.colors.isDark && sheet.iconSource !== "" ? "white" : "transparent"
                    Image {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        source: sheet.iconSource
                        sourceSize.width: 36
                        sourceSize.height: 36
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.languageLabel
                    font.pixelSize: 14
                    font.weight: 600
                    color: VelkTheme.colors.text
                    elide: Text.ElideRight
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.whole ? lines.lineCountText : sheet.lineCountText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 12
                    color: VelkTheme.colors.textSecondary
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: sheet.formatted
                anchors.right: parent.right
                anchors.rightMargin: 14
                y: 18
                text: qsTr("Formatted")
                font.pixelSize: 12
                color: VelkTheme.colors.accentText
            }
            Rectangle {
                id: divider
                y: 52
                width: card.width
                height: 1
                color: VelkTheme.colors.hairline
            }

            Item {
                id: body
                y: 53
                width: card.width
                height: card.height - 53

                Column {
                    visible: sheet.status === "loading"
                    x: 14
                    y: 14
                    spacing: 10
                    Repeater {
                        id: skeleton
                        readonly property var fractions: [0.62, 0.48, 0.74, 0.36, 0.0, 0.55, 0.81, 0.44, 0.67, 0.3, 0.0, 0.58, 0.72, 0.41, 0.64]
                        model: Math.max(0, Math.min(15, Math.floor(body.height / 17)))
                        delegate: Rectangle {
                            id: bar
                            required property int index
                            width: (body.width - 28) * skeleton.fractions[bar.index]
                            height: 7
                            radius: 4
                            color: VelkTheme.colors.hairline
                        }
                    }
                }

                // The rows at the sheet's own width, scaled as a whole into the space.
                Item {
                    visible: !page.whole
                    x: 14
                    y: 11.2
                    width: sheet.sheetWidth * sheet.fit
                    height: rows.height * sheet.fit
                    layer.enabled: true
                    Column {
                        id: rows
                        width: sheet.sheetWidth
                        transformOrigin: Item.TopLeft
                        scale: sheet.fit
                        Repeater {
                            objectName: "codeRows"
                            model: sheet.rows
                            delegate: Row {
                                id: row
                                required property var modelData
                                height: 13 * 1.55
                                spacing: 14
                                Text {
                                    textFormat: Text.PlainText
                                    width: sheet.gutterWidth
                                    horizontalAlignment: Text.AlignRight
                                    text: row.modelData.label
                                    font.family: "Geist Mono"
                                    font.pixelSize: 13
                                    color: VelkTheme.colors.textTertiary
                                }
                                Text {
                                    textFormat: Text.StyledText // markup: ours only: CodeSheetModel escapes every character of the file and adds only its style tags
                                    text: row.modelData.text
                                    font.family: "Geist Mono"
                                    font.pixelSize: 13
                                    color: VelkTheme.colors.text
                                    clip: true
                                }
                            }
                        }
                    }
                }

                ListView {
                    id: list
                    objectName: "codeLines"
                    visible: page.whole
                    x: 14
                    y: 11.2
                    width: page.listWidth
                    height: (body.height - 11.2) / page.listFit
                    transformOrigin: Item.TopLeft
                    scale: page.listFit
                    clip: true
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.whole ? lines : null
                    delegate: Row {
                        id: line
                        required property string label
                        required property string text
                        height: 13 * 1.55
                        spacing: 14
                        Text {
                            textFormat: Text.PlainText
                            width: page.listGutter
                            horizontalAlignment: Text.AlignRight
                            text: line.label
                            font.family: "Geist Mono"
                            font.pixelSize: 13
                            color: VelkTheme.colors.textTertiary
                        }
                        Text {
                            textFormat: Text.StyledText // markup: ours only: CodeSheetModel escapes every character of the file and adds only its style tags
                            text: line.text
                            font.family: "Geist Mono"
                            font.pixelSize: 13
                            color: VelkTheme.colors.text
                        }
                    }
                }

                Rectangle {
                    visible: sheet.more && !page.whole
                    anchors.bottom: parent.bottom
                    width: body.width
                    height: Math.min(96, 0.3 * body.height)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 1; color: VelkTheme.colors.surfaceRaised }
                    }
                    Rectangle {
                        x: (parent.width - width) * (page.compact ? 0.96 : 0.5)
                        y: parent.height * 0.55
                        width: moreText.implicitWidth + 24
                        height: moreText.implicitHeight + 12
                        radius: 999
                        color: VelkTheme.colors.surface
                        border.width: 1
                        border.color: VelkTheme.colors.hairline
                        Text {
                            id: moreText
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: sheet.moreText
                            font.pixelSize: 12
                            color: VelkTheme.colors.textSecondary
                        }
                    }
                }
            }

            TapHandler {
                onTapped: page.tapped()
                onDoubleTapped: (point) => {
                    if (zoom.scaleFactor > 1.01) {
                        zoom.reset()
                        return
                    }
                    const s = Math.max(2, Math.min(6, 1 / page.shownFit))
                    card.transformOrigin = Item.TopLeft
                    card.x = -point.position.x * (s - 1)
                    card.y = -point.position.y * (s - 1)
                    zoom.scaleFactor = s
                }
            }
            PinchHandler {
                maximumScale: 8
                minimumScale: 1
                onActiveScaleChanged: zoom.scaleFactor = card.scale
            }
        }
    }
}
