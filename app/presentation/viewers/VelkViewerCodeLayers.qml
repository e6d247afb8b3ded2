import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Code
import Parvolan.Viewers

// What the viewer offers for code and HTML files of this computer: the code bar at the bottom,
// the code editor over the viewer (a saved file is remade in its page when it closes) and the
// HTML file's sandboxed preview, which Escape or its close button leaves.
Item {
    id: layers

    // The FileViewerScreen, handed over untyped: the linter does not know its functions.
    required property var screen
    required property VelkViewerFrame frame
    // The info sheet is up: the code bar gives way to it.
    property bool sheetUp: false
    // The editor or the preview is in front of the viewer.
    readonly property bool inFront: editorLayer.active || previewLayer.visible

    function openEditor() {
        editorLayer.path = layers.frame.path
        editorLayer.active = true
    }
    function openPreview() {
        previewLayer.path = layers.frame.path
        previewLayer.visible = true
        previewLayer.forceActiveFocus()
        previewLayer.preview.view.showFile(layers.frame.path)
    }
    // The editor reaches here untyped, like the pages.
    function startEditor(page) {
        page.path = editorLayer.path
        page.safeTop = Qt.binding(() => layers.screen.safeTop)
        page.closed.connect(layers.editorClosed)
    }
    function editorClosed(edited) {
        const path = editorLayer.path
        editorLayer.active = false
        layers.screen.forceActiveFocus()
        if (edited)
            layers.screen.changed({ change: "edited", path: path })
    }

    // The code bar: for an HTML file, its preview; for code, its editor.
    Rectangle {
        id: codeBar
        objectName: "viewerCodeBar"
        readonly property bool html: VelkViewerTexts.isHtml(layers.frame.path)
        readonly property bool code: layers.frame.revision >= 0 && layers.frame.pageOf(layers.frame.path) === "code"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: (layers.frame.count > 1 ? 108 : 30) + 8
        visible: layers.screen.local && (codeBar.html || codeBar.code) && layers.frame.chrome && !layers.frame.locked
                 && !layers.sheetUp
        width: codeButtons.width + 8
        height: 50
        radius: height / 2
        color: VelkTheme.colors.surfaceRaised
        border.width: 1
        border.color: VelkTheme.colors.hairline
        Row {
            id: codeButtons
            anchors.centerIn: parent
            spacing: 4
            VelkButton {
                objectName: "viewerPreview"
                visible: codeBar.html
                tone: codeBar.code ? "ghost" : "primary"
                small: true
                iconText: VelkIcons.visibility
                text: "Preview"
                onClicked: layers.openPreview()
            }
            VelkButton {
                objectName: "viewerEdit"
                visible: codeBar.code
                tone: "primary"
                small: true
                text: "Edit"
                onClicked: layers.openEditor()
            }
        }
    }
    Loader {
        id: editorLayer
        objectName: "viewerCodeEditor"
        property string path: ""
        anchors.fill: parent
        active: false
        z: 10
        sourceComponent: CodeEditorPage {}
        onLoaded: layers.startEditor(editorLayer.item)
    }
    FocusScope {
        id: previewLayer
        objectName: "viewerHtmlPreview"
        property string path: ""
        readonly property alias preview: htmlPreview
        anchors.fill: parent
        visible: false
        function leave() {
            previewLayer.visible = false
            layers.screen.forceActiveFocus()
        }
        // The viewer's keys wait while the preview is in front.
        Keys.onPressed: function (event) {
            if (event.key === Qt.Key_Escape)
                previewLayer.leave()
            event.accepted = true
        }
        Rectangle { anchors.fill: parent; color: VelkTheme.colors.background }
        VelkIconButton {
            id: previewClose
            x: 8
            y: layers.screen.safeTop + 10
            size: 48
            iconSize: 22
            iconText: VelkIcons.close
            tooltip: "Close  Esc"
            onClicked: previewLayer.leave()
        }
        VelkText {
            anchors.left: previewClose.right
            anchors.leftMargin: 6
            anchors.verticalCenter: previewClose.verticalCenter
            role: "titleSmall"
            text: VelkViewerTexts.baseName(previewLayer.path)
        }
        HtmlPreview {
            id: htmlPreview
            anchors.fill: parent
            anchors.topMargin: layers.screen.safeTop + 68
            path: previewLayer.path
            active: previewLayer.visible
        }
    }
}
