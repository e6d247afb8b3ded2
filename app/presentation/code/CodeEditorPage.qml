pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Parvolan.Theme
import Parvolan.Code

// The editor for one local text file: colours, undo, find-free basics, formatting, and saving
// only when asked. Unsaved edits are kept as a draft (written shortly after each edit and when
// the window hides) and offered back on the next open. A file changed outside is never
// overwritten without the user's choice.
Rectangle {
    id: page

    property string path: ""
    // Set once a save succeeded: the viewer refreshes the file.
    readonly property bool edited: editor.savedOnce
    signal closed(bool edited)

    color: VelkTheme.colors.background

    function confirmExit() {
        if (question.visible)
            return
        if (!editor.dirty) {
            page.leave()
            return
        }
        question.ask("leave")
    }
    function leave() {
        editor.leave()
        page.closed(editor.savedOnce)
    }
    function toast(text) {
        toastText.text = text
        toastBox.opacity = 1
        toastTimer.restart()
    }

    CodeEditorModel {
        id: editor
        path: page.path
        onReloaded: {
            area.text = editor.text()
        }
        onSaved: (result, message) => {
            if (result === "saved") {
                page.toast(message)
                if (question.pending === "leave")
                    page.leave()
            } else if (result === "changed") {
                question.ask("changed")
            } else if (result === "gone") {
                question.ask("gone")
            } else {
                page.toast(message)
            }
        }
    }

    // The window losing the user (another window, minimised, the session locking) keeps a draft.
    Connections {
        target: page.Window.window
        function onActiveChanged() {
            if (page.Window.active)
                editor.resumed()
            else
                editor.hidden()
        }
    }

    Column {
        id: top
        width: page.width

        Row {
            height: 52
            spacing: 10
            leftPadding: 12
            Button {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Back")
                onClicked: page.confirmExit()
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: editor.fileName
                    font.pixelSize: 15
                    font.weight: 600
                    color: VelkTheme.colors.text
                }
                Text {
                    text: editor.details
                    font.pixelSize: 12
                    color: VelkTheme.colors.textSecondary
                }
            }
        }

        Rectangle {
            visible: editor.viewOnlyReason !== "" || editor.draftBanner !== ""
            width: page.width
            height: 40
            color: VelkTheme.colors.surfaceHigh
            Row {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 14
                spacing: 10
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: editor.viewOnlyReason !== "" ? editor.viewOnlyReason + qsTr(". View only.") : editor.draftBanner
                    color: VelkTheme.colors.text
                    font.pixelSize: 13
                }
                Button {
                    visible: editor.viewOnlyReason === ""
                    text: qsTr("Restore")
                    onClicked: {
                        const text = editor.restoreDraft()
                        // One undoable change.
                        area.selectAll()
                        area.remove(0, area.length)
                        area.insert(0, text)
                    }
                }
                Button {
                    visible: editor.viewOnlyReason === ""
                    text: qsTr("Dismiss")
                    onClicked: editor.dismissDraft()
                }
            }
        }
    }

    Text {
        visible: editor.loadError !== ""
        anchors.centerIn: parent
        width: page.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Can't open this file") + "\n" + editor.loadError
        color: VelkTheme.colors.textSecondary
        font.pixelSize: 15
    }

    ScrollView {
        id: scroller
        visible: editor.loaded
        anchors.top: top.bottom
        anchors.bottom: bar.top
        width: page.width

        TextArea {
            id: area
            readOnly: !editor.editable
            font.family: "Geist Mono"
            font.pixelSize: 14
            color: VelkTheme.colors.text
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            leftPadding: 6
            topPadding: 10
            rightPadding: 18
            bottomPadding: 48
            tabStopDistance: fontMetrics.averageCharacterWidth * editor.indentSize
            background: null
            onTextChanged: editor.edited(area.text)
            Keys.onTabPressed: (event) => {
                area.insert(area.cursorPosition, editor.useTabs ? "\t" : " ".repeat(editor.indentSize))
                event.accepted = true
            }
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_S && (event.modifiers & Qt.ControlModifier)) {
                    editor.save(false)
                    event.accepted = true
                }
            }

            CodeSyntax {
                document: area.textDocument
                // Colouring a whole very large text at once would hold the window.
                language: area.length <= 1048576 ? editor.language : ""
                dark: VelkTheme.colors.isDark
            }
        }
    }

    FontMetrics {
        id: fontMetrics
        font: area.font
    }

    Row {
        id: bar
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 56
        spacing: 6
        Button {
            text: qsTr("Undo")
            enabled: editor.editable && area.canUndo
            onClicked: area.undo()
        }
        Button {
            text: qsTr("Redo")
            enabled: editor.editable && area.canRedo
            onClicked: area.redo()
        }
        Button {
            text: qsTr("Format")
            enabled: editor.editable
            onClicked: {
                const out = editor.format(area.text)
                if (out.text !== undefined) {
                    area.selectAll()
                    area.remove(0, area.length)
                    area.insert(0, out.text)
                } else {
                    page.toast(out.toast)
                }
            }
        }
        Button {
            visible: editor.editable
            text: editor.saving ? qsTr("Saving…") : qsTr("Save")
            enabled: editor.dirty && !editor.saving
            highlighted: editor.dirty
            onClicked: editor.save(false)
        }
    }

    // The questions: leaving with unsaved changes, and a save that met a changed or gone file.
    Rectangle {
        id: question
        property string pending: ""
        function ask(kind) {
            question.pending = kind
            question.visible = true
        }
        visible: false
        anchors.fill: parent
        color: VelkTheme.colors.scrim

        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 420)
            height: questionColumn.implicitHeight + 32
            radius: 18
            color: VelkTheme.colors.surfaceRaised
            Column {
                id: questionColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: question.pending === "leave" ? qsTr("Save your changes?")
                        : question.pending === "gone" ? qsTr("The file is gone")
                        : qsTr("Changed outside the editor")
                    font.pixelSize: 17
                    font.weight: 600
                    color: VelkTheme.colors.text
                }
                Text {
                    text: question.pending === "leave" ? editor.fileName
                        : question.pending === "gone" ? qsTr("Saving writes it again")
                        : qsTr("Someone saved a newer copy since you opened it")
                    color: VelkTheme.colors.textSecondary
                    wrapMode: Text.Wrap
                    width: parent.width
                }
                Button {
                    text: question.pending === "leave" ? qsTr("Save")
                        : question.pending === "gone" ? qsTr("Save it again") : qsTr("Keep my version")
                    onClicked: {
                        const leaving = question.pending === "leave"
                        question.visible = false
                        if (!leaving)
                            question.pending = ""
                        editor.save(!leaving)
                    }
                }
                Button {
                    visible: question.pending !== "gone"
                    text: question.pending === "leave" ? qsTr("Discard changes") : qsTr("Take theirs")
                    onClicked: {
                        const leaving = question.pending === "leave"
                        question.visible = false
                        question.pending = ""
                        if (leaving)
                            page.leave()
                        else
                            editor.takeTheirs()
                    }
                }
                Button {
                    text: question.pending === "leave" ? qsTr("Keep editing") : qsTr("Cancel")
                    onClicked: {
                        question.visible = false
                        question.pending = ""
                    }
                }
            }
        }
    }

    Rectangle {
        id: toastBox
        opacity: 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: bar.top
        anchors.bottomMargin: 12
        width: toastText.implicitWidth + 32
        height: 40
        radius: 20
        color: VelkTheme.colors.inverse
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Text {
            id: toastText
            anchors.centerIn: parent
            color: VelkTheme.colors.onInverse
        }
        Timer {
            id: toastTimer
            interval: 2400
            onTriggered: toastBox.opacity = 0
        }
    }
}
