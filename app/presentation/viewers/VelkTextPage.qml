import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The reading page of a text file that is not shown as code: a header with the file's name,
// size and date, then the first megabyte of the text in pieces, built as they scroll into view.
// Prose gets paragraphs and headings; logs and tables keep their lines in the code face.
Item {
    id: page

    required property string path
    required property VelkViewerPageHost host

    readonly property bool narrow: page.width < 650
    // A drag down from the text's top, or up at its end, pulls the viewer; one that selects keeps
    // to the text.
    readonly property bool pullsViewer: true
    readonly property real scrollY: list.visible ? -list.contentY : 0
    readonly property bool atTop: !list.visible || list.atYBeginning
    readonly property bool holdsDrag: page.selecting !== null && page.selecting.selectedText !== ""
    // The piece whose text is selected: Ctrl+C copies it rather than the file.
    property TextEdit selecting: null
    function copySelection() {
        if (!page.selecting || page.selecting.selectedText === "")
            return false
        VelkViewerTexts.copyText(page.selecting.selectedText)
        return true
    }

    VelkTextReader {
        id: reader
        path: page.path
        warm: page.host.warm
    }
    VelkFileFacts {
        id: facts
        path: reader.state === "ready" ? page.path : ""
    }

    VelkPreviewError {
        anchors.fill: parent
        anchors.topMargin: page.host.insetTop
        visible: reader.state === "failed"
        message: "Could not read this file."
    }

    ListView {
        id: list
        objectName: "textPieces"
        anchors.fill: parent
        anchors.topMargin: page.host.safeTop + 68
        visible: reader.state !== "failed"
        model: reader.state === "ready" ? reader.pieces : []
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        readonly property real column: Math.min(780, width - 2 * (page.narrow ? 12 : 38))
        // The header grows as the file's facts arrive; until the reader scrolls, the list keeps
        // showing its top rather than the first piece's place.
        property bool scrolled: false
        onMovementStarted: list.scrolled = true
        header: Column {
            x: (list.width - list.column) / 2
            width: list.column
            topPadding: page.narrow ? 24 : 56
            onHeightChanged: if (!list.scrolled) list.positionViewAtBeginning()
            Row {
                spacing: 12
                Rectangle {
                    width: 29
                    height: 29
                    radius: 8
                    color: VelkTheme.colors.surfaceRaised
                    border.width: 1
                    border.color: VelkTheme.colors.hairline
                    VelkIcon {
                        anchors.centerIn: parent
                        size: 16
                        glyph: reader.code ? VelkIcons.code : VelkIcons.description
                    }
                }
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "eyebrow"
                    text: reader.code ? "PARVOLAN  /  SOURCE" : "PARVOLAN  /  YOUR DOCUMENT"
                }
            }
            Item { width: 1; height: 14 }
            VelkText {
                objectName: "textTitle"
                width: parent.width
                role: "display"
                size: page.narrow ? 30 : 44
                weight: 600
                wrapMode: Text.Wrap
                maximumLineCount: 3
                text: VelkViewerTexts.stem(page.path)
            }
            Item { width: 1; height: 8 }
            VelkText {
                role: "meta"
                size: 11
                color: VelkTheme.colors.textSecondary
                text: facts.line
            }
            Item { width: 1; height: 14 }
            Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
            Item { width: 1; height: 26 }
            Rectangle {
                objectName: "textTruncated"
                visible: reader.truncated
                width: parent.width
                height: visible ? notice.implicitHeight + 28 : 0
                radius: 10
                color: Qt.rgba(VelkTheme.colors.accent.r, VelkTheme.colors.accent.g, VelkTheme.colors.accent.b, 0.1)
                VelkText {
                    id: notice
                    x: 14
                    y: 14
                    width: parent.width - 28
                    role: "bodySmall"
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    text: "Showing the first 1 MB. Open with another app to read the whole file."
                }
            }
            Item { width: 1; height: reader.truncated ? 24 : 0 }
            VelkText {
                objectName: "textEmpty"
                visible: reader.state === "ready" && list.count === 0
                role: "bodySmall"
                text: "This file is empty."
            }
            Item { width: 1; height: reader.state === "loading" || reader.state === "idle" ? 80 : 0 }
        }
        delegate: Item {
            id: piece
            required property int index
            required property var modelData
            x: (list.width - list.column) / 2
            width: list.column
            height: pieceText.y + pieceText.implicitHeight + (piece.modelData.gap ? 20 : 0)
            TextEdit {
                id: pieceText
                objectName: "textPiece" + piece.index
                y: piece.modelData.heading && piece.index > 0 ? 6 : 0
                width: parent.width
                readOnly: true
                selectByMouse: true
                // The viewer keeps the keyboard: arrows page, Escape closes.
                activeFocusOnPress: false
                onSelectedTextChanged: {
                    if (pieceText.selectedText === "")
                        return
                    if (page.selecting && page.selecting !== pieceText)
                        page.selecting.deselect()
                    page.selecting = pieceText
                }
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: piece.modelData.text
                color: VelkTheme.colors.text
                selectionColor: VelkTheme.colors.accent
                selectedTextColor: VelkTheme.colors.accentText
                font.family: reader.code && !piece.modelData.heading ? VelkTheme.type.style("meta", pieceText.color).family
                                                                   : VelkTheme.type.style("body", pieceText.color).family
                font.pixelSize: piece.modelData.heading ? 17 : reader.code ? 12.5 : 15
                font.weight: piece.modelData.heading ? 600 : 400
            }
        }
        footer: Column {
            x: (list.width - list.column) / 2
            width: list.column
            Item { width: 1; height: 14 }
            Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
            Item { width: 1; height: 14 }
            VelkText {
                role: "meta"
                size: 10.5
                color: VelkTheme.colors.textTertiary
                text: VelkViewerTexts.baseName(page.path)
            }
            Item { width: 1; height: 28 + page.host.insetBottom }
        }
    }
}
