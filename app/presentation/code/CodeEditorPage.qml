pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Parvolan.Theme
import Parvolan.Code

// The editor for one local text file: colours, line numbers and folding, undo, find and replace,
// go to line, formatting, and saving only when asked. Unsaved edits are kept as a draft (written shortly after each edit and when
// the window hides) and offered back on the next open. A file changed outside is never
// overwritten without the user's choice.
Rectangle {
    id: page

    property string path: ""
    // Room at the top that belongs to the window's own buttons: the bar starts below it.
    property real safeTop: 0
    // Set once a save succeeded: the viewer refreshes the file.
    readonly property bool edited: editor.savedOnce
    signal closed(bool edited)

    color: VelkTheme.colors.background

    // An on-screen keyboard is up (a touch screen's input method): the symbol keys show above
    // it and the text gives it room.
    readonly property bool keyboardUp: editor.keyboardUp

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
    // Find (Ctrl+F) or find and replace (Ctrl+H, only when the file can change), from the cursor.
    function openFind(replacing) {
        findBar.replacing = replacing && editor.editable
        finder.startAt(area.cursorPosition)
        findBar.open = true
        findField.forceActiveFocus()
        findField.selectAll()
        if (findField.text !== "")
            page.showMatch()
    }
    function closeFind() {
        findBar.open = false
        findBar.replacing = false
        area.forceActiveFocus()
    }
    // Selects the match the user is on and brings it into view. Only the find controls call it:
    // typing in the text while the panel is open must not select what the next key replaces.
    function showMatch() {
        if (finder.current < 0)
            return
        folding.revealPosition(finder.matchStart)
        area.select(finder.matchStart, finder.matchEnd)
        page.reveal(finder.matchStart)
    }
    function reveal(position) {
        const flick = scroller.contentItem as Flickable
        if (!flick)
            return
        const rect = area.positionToRectangle(position)
        if (rect.y < flick.contentY || rect.y + rect.height > flick.contentY + flick.height) {
            const most = Math.max(0, flick.contentHeight - flick.height)
            flick.contentY = Math.max(0, Math.min(most, rect.y - (flick.height - rect.height) / 2))
        }
    }
    function replaceOne() {
        if (finder.current < 0)
            return
        const start = finder.matchStart
        const text = finder.replacement(replaceField.text)
        edits.replace(start, finder.matchEnd, text)
        // On to the next match after the replaced text, never into what was just put in.
        finder.startAt(start + text.length)
        page.showMatch()
    }
    function replaceAll() {
        if (finder.count === 0)
            return
        const count = finder.count
        edits.replaceAll(finder.replacedAll(replaceField.text))
        page.toast(count === 1 ? qsTr("Replaced 1") : qsTr("Replaced %1").arg(count))
    }
    function openGoToLine() {
        lineField.text = ""
        lineSheet.visible = true
        lineField.forceActiveFocus()
    }
    function goToLine() {
        const line = editor.goToLine(lineField.text, lineSheet.lineCount)
        if (line < 1)
            return
        lineSheet.visible = false
        folding.revealLine(line - 1)
        const position = editor.lineStart(area.text, line)
        area.forceActiveFocus()
        area.cursorPosition = position
        page.reveal(position)
    }
    // Tab, from the keyboard or the symbol keys: a tab or spaces by the file's own indentation.
    function tab() {
        if (!editor.editable)
            return
        const start = area.selectionStart
        const end = area.selectionEnd
        const after = edits.tab(start, end, editor.useTabs, editor.indentSize, folding.anyFolded(start, end))
        if (after.start === after.end)
            area.cursorPosition = after.end
        else
            area.select(after.start, after.end)
    }
    // The menu's Indent, Outdent and Comment or uncomment: over the selected lines (the cursor's
    // line without a selection), one undoable change each; the selection stays on its lines and
    // the editor takes the keys again.
    function changeLines(kind) {
        if (!editor.editable)
            return
        const start = area.selectionStart
        const end = area.selectionEnd
        const after = kind === "indent" ? edits.indent(start, end, editor.useTabs, editor.indentSize)
            : kind === "outdent" ? edits.outdent(start, end, editor.indentSize)
            : edits.toggleComment(start, end, editor.language, editor.indentSize)
        area.forceActiveFocus()
        if (after.start === after.end)
            area.cursorPosition = after.end
        else
            area.select(after.start, after.end)
    }
    function toast(text) {
        toastText.text = text
        toastBox.opacity = 1
        toastTimer.restart()
    }

    CodeTextEdit {
        id: edits
        document: area.textDocument
    }

    CodeFolding {
        id: folding
        document: area.textDocument
        language: editor.language
    }

    CodeFind {
        id: finder
        // Searched only while the panel is open: a closed panel costs no typing time.
        text: findBar.open ? area.text : ""
    }

    Shortcut {
        sequence: "Ctrl+F"
        enabled: editor.loaded && !question.visible && !lineSheet.visible
        onActivated: page.openFind(false)
    }
    Shortcut {
        sequence: "Ctrl+H"
        enabled: editor.loaded && editor.editable && !question.visible && !lineSheet.visible
        onActivated: page.openFind(true)
    }
    Shortcut {
        sequence: "Ctrl+G"
        enabled: editor.loaded && !question.visible && !lineSheet.visible
        onActivated: page.openGoToLine()
    }

    // Text size and wrapping, the same for every file and kept for the next start.
    CodeEditorLook {
        id: look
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
        topPadding: page.safeTop

        Row {
            height: 52
            spacing: 10
            leftPadding: 12
            Button {
                objectName: "editorBack"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Back")
                onClicked: page.confirmExit()
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    textFormat: Text.PlainText
                    text: editor.fileName
                    font.pixelSize: 15
                    font.weight: 600
                    color: VelkTheme.colors.text
                }
                Text {
                    textFormat: Text.PlainText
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
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: editor.viewOnlyReason !== "" ? editor.viewOnlyReason + qsTr(". View only.") : editor.draftBanner
                    color: VelkTheme.colors.text
                    font.pixelSize: 13
                }
                Button {
                    visible: editor.viewOnlyReason === ""
                    text: qsTr("Restore")
                    // One undoable change.
                    onClicked: edits.replaceAll(editor.restoreDraft())
                }
                Button {
                    visible: editor.viewOnlyReason === ""
                    text: qsTr("Dismiss")
                    onClicked: editor.dismissDraft()
                }
            }
        }

        Rectangle {
            id: findBar
            property bool open: false
            property bool replacing: false
            visible: findBar.open && editor.loaded
            width: page.width
            height: findBar.replacing ? 112 : 56
            color: VelkTheme.colors.surfaceHigh

            Column {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 12
                spacing: 8
                Row {
                    spacing: 6
                    TextField {
                        id: findField
                        width: Math.max(120, page.width - 600)
                        placeholderText: qsTr("Find")
                        Accessible.name: qsTr("Find")
                        selectByMouse: true
                        onTextEdited: {
                            finder.query = findField.text
                            page.showMatch()
                        }
                        Keys.onReturnPressed: (event) => {
                            if (event.modifiers & Qt.ShiftModifier)
                                finder.previous()
                            else
                                finder.next()
                            page.showMatch()
                        }
                        Keys.onEscapePressed: page.closeFind()
                    }
                    Button {
                        id: caseButton
                        text: "Aa"
                        checkable: true
                        Accessible.name: qsTr("Match case")
                        onToggled: {
                            finder.matchCase = caseButton.checked
                            page.showMatch()
                        }
                    }
                    Button {
                        id: regexButton
                        text: ".*"
                        checkable: true
                        Accessible.name: qsTr("Regular expression")
                        onToggled: {
                            finder.regex = regexButton.checked
                            page.showMatch()
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        width: 84
                        horizontalAlignment: Text.AlignHCenter
                        text: finder.counter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: finder.counter
                        color: VelkTheme.colors.textSecondary
                        font.pixelSize: 13
                    }
                    Button {
                        text: qsTr("Previous")
                        enabled: finder.count > 0
                        onClicked: {
                            finder.previous()
                            page.showMatch()
                        }
                    }
                    Button {
                        text: qsTr("Next")
                        enabled: finder.count > 0
                        onClicked: {
                            finder.next()
                            page.showMatch()
                        }
                    }
                    Button {
                        text: qsTr("Close find")
                        onClicked: page.closeFind()
                    }
                }
                Row {
                    visible: findBar.replacing
                    spacing: 6
                    TextField {
                        id: replaceField
                        width: findField.width
                        placeholderText: qsTr("Replace with")
                        Accessible.name: qsTr("Replace with")
                        selectByMouse: true
                        Keys.onReturnPressed: page.replaceOne()
                        Keys.onEscapePressed: page.closeFind()
                    }
                    Button {
                        text: qsTr("Replace")
                        enabled: editor.editable && finder.count > 0
                        onClicked: page.replaceOne()
                    }
                    Button {
                        text: qsTr("All")
                        Accessible.name: qsTr("Replace all")
                        enabled: editor.editable && finder.count > 0
                        onClicked: page.replaceAll()
                    }
                }
            }
        }
    }

    Text {
        textFormat: Text.PlainText
        visible: editor.loadError !== ""
        anchors.centerIn: parent
        width: page.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Can't open this file") + "\n" + editor.loadError
        color: VelkTheme.colors.textSecondary
        font.pixelSize: 15
    }

    CodeGutter {
        id: gutter
        visible: editor.loaded
        anchors.top: scroller.top
        anchors.bottom: scroller.bottom
        width: implicitWidth
        folding: folding
        contentY: (scroller.contentItem as Flickable)?.contentY ?? 0
        textTop: area.topPadding
        font.family: "Geist Mono"
        font.pixelSize: Math.max(10, area.font.pixelSize - 2)
        color: VelkTheme.colors.textTertiary
        foldColor: VelkTheme.colors.textSecondary
    }

    ScrollView {
        id: scroller
        visible: editor.loaded
        anchors.top: top.bottom
        anchors.bottom: symbols.visible ? symbols.top : bar.top
        anchors.left: gutter.right
        anchors.right: page.right

        TextArea {
            id: area
            textFormat: TextEdit.PlainText
            readOnly: !editor.editable
            font.family: "Geist Mono"
            // Pixel sizes are whole: 13.5 draws at 14.
            font.pixelSize: Math.round(look.fontSize)
            color: VelkTheme.colors.text
            selectByMouse: true
            // The selection outlives a trip to the More menu, whose line changes act on it.
            persistentSelection: true
            wrapMode: look.wrap ? TextEdit.Wrap : TextEdit.NoWrap
            leftPadding: 6
            topPadding: page.keyboardUp ? 4 : 10
            rightPadding: 18
            bottomPadding: page.keyboardUp ? 8 : 48
            tabStopDistance: fontMetrics.averageCharacterWidth * editor.indentSize
            background: null
            onTextChanged: editor.edited(area.text)
            // The cursor never rests in hidden lines: an undo or an arrow key that lands in a
            // fold opens it.
            onCursorPositionChanged: folding.revealPosition(area.cursorPosition)
            Keys.onTabPressed: (event) => {
                page.tab()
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

    CodeSymbolRow {
        id: symbols
        visible: editor.editable && area.activeFocus && page.keyboardUp
        target: area
        anchors.bottom: bar.top
        width: page.width
        onTabPressed: page.tab()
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
            text: qsTr("Find")
            enabled: editor.loaded
            onClicked: page.openFind(false)
        }
        Button {
            // Left out when the bar cannot give it room.
            visible: page.width >= 520
            text: qsTr("Go to line")
            enabled: editor.loaded
            onClicked: page.openGoToLine()
        }
        Button {
            text: qsTr("Format")
            enabled: editor.editable
            onClicked: {
                const out = editor.format(area.text)
                if (out.text !== undefined)
                    edits.replaceAll(out.text)
                else
                    page.toast(out.toast)
            }
        }
        Button {
            text: qsTr("More")
            enabled: editor.loaded
            onClicked: more.popup()
            Menu {
                id: more
                // Wide enough for the text size row and its buttons.
                width: Math.max(more.implicitWidth, sizeRow.implicitWidth + 24)
                MenuItem {
                    text: qsTr("Wrap long lines")
                    checkable: true
                    checked: look.wrap
                    onToggled: look.wrap = checked
                }
                // Smaller and larger take a point each; the menu stays open to show the size.
                Item {
                    implicitWidth: sizeRow.implicitWidth + 24
                    implicitHeight: 44
                    Row {
                        id: sizeRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Label {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Text size")
                        }
                        Label {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: look.sizeText
                            color: VelkTheme.colors.textSecondary
                        }
                        Button {
                            text: qsTr("Smaller")
                            enabled: look.canShrink
                            onClicked: look.shrink()
                        }
                        Button {
                            text: qsTr("Larger")
                            enabled: look.canGrow
                            onClicked: look.grow()
                        }
                    }
                }
                MenuItem {
                    visible: editor.editable
                    height: visible ? implicitHeight : 0
                    text: qsTr("Indent")
                    onTriggered: page.changeLines("indent")
                }
                MenuItem {
                    visible: editor.editable
                    height: visible ? implicitHeight : 0
                    text: qsTr("Outdent")
                    onTriggered: page.changeLines("outdent")
                }
                MenuItem {
                    id: commentItem
                    visible: editor.editable
                    height: visible ? implicitHeight : 0
                    readonly property string subtitle: qsTr("The selected lines")
                    text: qsTr("Comment or uncomment")
                    Accessible.description: commentItem.subtitle
                    onTriggered: page.changeLines("comment")
                    contentItem: Column {
                        Label {
                            textFormat: Text.PlainText
                            text: commentItem.text
                            font: commentItem.font
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: commentItem.subtitle
                            font.pixelSize: 12
                            color: VelkTheme.colors.textSecondary
                        }
                    }
                }
                MenuItem {
                    visible: editor.editable
                    height: visible ? implicitHeight : 0
                    text: qsTr("Find and replace")
                    onTriggered: page.openFind(true)
                }
                MenuItem {
                    text: qsTr("Go to line")
                    onTriggered: page.openGoToLine()
                }
                MenuItem {
                    text: qsTr("Select all")
                    onTriggered: {
                        area.forceActiveFocus()
                        area.selectAll()
                    }
                }
                MenuItem {
                    text: qsTr("Copy all")
                    onTriggered: {
                        const start = area.selectionStart
                        const end = area.selectionEnd
                        area.selectAll()
                        area.copy()
                        area.select(start, end)
                        page.toast(qsTr("Copied"))
                    }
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
                    textFormat: Text.PlainText
                    text: question.pending === "leave" ? qsTr("Save your changes?")
                        : question.pending === "gone" ? qsTr("The file is gone")
                        : qsTr("Changed outside the editor")
                    font.pixelSize: 17
                    font.weight: 600
                    color: VelkTheme.colors.text
                }
                Text {
                    textFormat: Text.PlainText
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
                // What each answer to a newer copy does, under it.
                Text {
                    objectName: "conflictKeepNote"
                    visible: question.pending !== "" && question.pending !== "leave" && question.pending !== "gone"
                    textFormat: Text.PlainText
                    text: qsTr("Overwrite the newer copy")
                    color: VelkTheme.colors.textSecondary
                    font.pixelSize: 12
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
                Text {
                    objectName: "conflictTakeNote"
                    visible: question.pending !== "" && question.pending !== "leave" && question.pending !== "gone"
                    textFormat: Text.PlainText
                    text: qsTr("Reload it and drop my changes")
                    color: VelkTheme.colors.textSecondary
                    font.pixelSize: 12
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

    // "Go to line": a line number from 1 to the last; a larger one means the last line.
    Rectangle {
        id: lineSheet
        readonly property int lineCount: lineSheet.visible ? editor.lineCount(area.text) : 0
        readonly property bool valid: editor.goToLine(lineField.text, lineSheet.lineCount) > 0
        visible: false
        anchors.fill: parent
        color: VelkTheme.colors.scrim

        MouseArea {
            anchors.fill: parent
            onClicked: lineSheet.visible = false
        }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 360)
            height: lineColumn.implicitHeight + 32
            radius: 18
            color: VelkTheme.colors.surfaceRaised
            MouseArea { anchors.fill: parent }
            Column {
                id: lineColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Go to line")
                    font.pixelSize: 17
                    font.weight: 600
                    color: VelkTheme.colors.text
                }
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("1 to ") + lineSheet.lineCount
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: VelkTheme.colors.textSecondary
                }
                TextField {
                    id: lineField
                    width: parent.width
                    placeholderText: qsTr("Line number")
                    Accessible.name: qsTr("Line number")
                    font.family: "Geist Mono"
                    font.pixelSize: 18
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,9}/ }
                    Keys.onReturnPressed: page.goToLine()
                    Keys.onEnterPressed: page.goToLine()
                    Keys.onEscapePressed: lineSheet.visible = false
                }
                Button {
                    text: qsTr("Go")
                    enabled: lineSheet.valid
                    onClicked: page.goToLine()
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
            textFormat: Text.PlainText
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
