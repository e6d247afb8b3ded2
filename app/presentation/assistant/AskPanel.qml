pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.ContentSearch
import Parvolan.Assistant

// The Ask panel: the person types requests about their files; each request shows as a bubble
// and each reply as an answer with the files found and, for a change, its confirm card. Esc,
// the close button and a tap outside close it; the conversation goes with it.
Column {
    id: panel

    property var sheet: null
    // The text typed in the toolbar's field: sent at once.
    property string question: ""
    property string folder: ""
    property var selection: []
    // The desktop shell: it opens found files and the space page. Untyped: the linter does not
    // know its functions.
    property var shell: null
    readonly property alias conversation: conversation

    // The texts already revealed, by key: the list makes its rows anew whenever the
    // conversation changes, and a reply seen once does not enter word by word again.
    property var revealed: ({})
    function firstShow(key: string): bool {
        if (panel.revealed[key])
            return false
        panel.revealed[key] = true
        return true
    }
    function openOn(target, path, paths) { target.openViewer(path, paths) }
    function spaceOn(target) { target.openSpace() }
    function close() { if (panel.sheet) panel.sheet.close(null) }
    function sendTyped() {
        const outcome = conversation.send(input.text)
        if (outcome === "space") {
            panel.close()
            if (panel.shell)
                panel.spaceOn(panel.shell)
            return
        }
        if (outcome === "sent")
            input.text = ""
    }

    objectName: "askPanel"
    width: parent ? parent.width : 480
    spacing: 0
    Keys.onEscapePressed: panel.close()

    VelkAskConversation {
        id: conversation
        folder: panel.folder
        selection: panel.selection
        onItemsChanged: followTimer.restart()
        onBusyChanged: if (!conversation.busy) input.forceActiveFocus()
        onOpenWanted: (path, paths) => {
            const target = panel.shell
            panel.close()
            if (target)
                panel.openOn(target, path, paths)
        }
    }
    Component.onCompleted: {
        if (panel.question.trim() !== "")
            conversation.send(panel.question)
        input.forceActiveFocus()
    }

    // Header: the title, where the work happens, and close.
    Item {
        width: panel.width
        height: 56
        Row {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                radius: 13
                gradient: Gradient {
                    GradientStop { position: 0; color: VelkTheme.colors.accent }
                    GradientStop { position: 1; color: Qt.lighter(VelkTheme.colors.accent, 1.5) }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                VelkText { text: qsTr("Ask"); role: "titleSmall"; Accessible.role: Accessible.Heading }
                VelkText {
                    text: qsTr("On this device, nothing leaves it")
                    role: "meta"
                    color: VelkTheme.colors.textTertiary
                }
            }
        }
        VelkIconButton {
            objectName: "askClose"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.close
            tooltip: qsTr("Close")
            onClicked: panel.close()
        }
    }
    Rectangle { width: panel.width; height: 1; color: VelkTheme.colors.hairline }

    ListView {
        id: list
        // While the list glides to a new reply.
        readonly property bool following: follow.running
        objectName: "askConversation"
        width: panel.width
        height: Math.min(Math.max(contentHeight, 60), 460)
        clip: true
        topMargin: 8
        bottomMargin: 16
        spacing: 12
        model: conversation.items
        delegate: Item {
            id: entry
            required property var modelData
            required property int index
            readonly property bool asked: entry.modelData.kind === "asked"
            width: list.width
            height: entry.asked ? bubble.height : answer.height

            Rectangle {
                id: bubble
                // A request pops in once, from a little smaller, at its right edge.
                readonly property bool fresh: entry.asked && panel.firstShow("q" + entry.index)
                objectName: "askBubble"
                visible: entry.asked
                transformOrigin: Item.Right
                NumberAnimation on scale {
                    running: bubble.fresh
                    from: 0.94
                    to: 1
                    duration: VelkTheme.motion.scaled(260)
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
                }
                anchors.right: parent.right
                anchors.rightMargin: 18
                width: Math.min(askedText.implicitWidth + 28, entry.width * 0.8)
                height: askedText.implicitHeight + 18
                radius: 16
                color: Qt.alpha(VelkTheme.colors.accent, 0.16)
                VelkText {
                    id: askedText
                    x: 14
                    y: 9
                    width: bubble.width - 28
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    role: "body"
                    text: entry.asked ? entry.modelData.text : ""
                }
            }

            Column {
                id: answer
                visible: !entry.asked
                x: 18
                width: entry.width - 36
                spacing: 8

                // Replies quote file names and passages: the kit's sentence is plain text.
                VelkWordReveal {
                    objectName: "askAnswer"
                    width: parent.width
                    role: "body"
                    tint: VelkTheme.colors.text
                    lineHeight: 1.4
                    lines: 40
                    animate: !entry.asked && panel.firstShow("a" + entry.index)
                    text: entry.asked ? "" : entry.modelData.text
                }
                Row {
                    visible: !entry.asked && entry.modelData.thinking
                    spacing: 8
                    VelkSpinner { size: 14; running: parent.visible }
                    VelkText {
                        text: entry.asked ? "" : entry.modelData.thinkingText
                        role: "meta"
                        color: VelkTheme.colors.textTertiary
                    }
                }
                Rectangle {
                    id: briefBox
                    readonly property bool shown: !entry.asked && entry.modelData.brief !== ""
                    readonly property bool fresh: briefBox.shown && panel.firstShow("b" + entry.index)
                    // The box grows to its text as the short answer arrives.
                    property real grown: briefBox.fresh ? 0 : 1
                    objectName: "askBrief"
                    visible: briefBox.shown
                    x: 30
                    width: parent.width - 30
                    height: (brief.implicitHeight + 20) * briefBox.grown
                    clip: true
                    radius: 12
                    color: "transparent"
                    border.width: 1
                    border.color: VelkTheme.colors.hairline
                    NumberAnimation on grown {
                        running: briefBox.fresh
                        to: 1
                        duration: VelkTheme.motion.scaled(260)
                    }
                    VelkWordReveal {
                        id: brief
                        objectName: "askBriefText"
                        x: 12
                        y: 10
                        width: parent.width - 24
                        role: "body"
                        tint: VelkTheme.colors.text
                        lines: 40
                        animate: briefBox.fresh
                        text: entry.asked ? "" : entry.modelData.brief
                    }
                }
                Repeater {
                    model: entry.asked ? [] : entry.modelData.rows
                    delegate: VelkReveal {
                        id: revealed
                        required property var modelData
                        required property int index
                        x: -6
                        width: answer.width + 12
                        height: row.height
                        index: revealed.index
                        distance: 8
                        duration: 320
                        animate: panel.firstShow("r" + entry.index + "." + revealed.index)
                        VelkInsideRow {
                            id: row
                            objectName: "askHit"
                            width: revealed.width
                            modelData: revealed.modelData
                            onTapped: conversation.openHit(entry.index, revealed.index)
                        }
                    }
                }
                VelkText {
                    objectName: "askMore"
                    visible: !entry.asked && entry.modelData.more !== ""
                    text: entry.asked ? "" : entry.modelData.more
                    role: "meta"
                    color: VelkTheme.colors.textTertiary
                }
                VelkReveal {
                    id: cardReveal
                    readonly property VelkAskCard card: entry.asked ? null : entry.modelData.card
                    visible: cardReveal.card !== null
                    width: answer.width
                    height: confirm.height
                    distance: 10
                    duration: 460
                    animate: cardReveal.card !== null && panel.firstShow("c" + entry.index)
                    AskConfirmCard {
                        id: confirm
                        width: cardReveal.width
                        card: cardReveal.card
                    }
                }
            }
        }
        // After the list has laid the new rows out, it glides to its end.
        Timer {
            id: followTimer
            interval: 0
            onTriggered: {
                const from = list.contentY
                list.positionViewAtEnd()
                const to = list.contentY
                if (Math.abs(to - from) < 1 || VelkTheme.motion.animationsDisabled)
                    return
                list.contentY = from
                follow.to = to
                follow.restart()
            }
        }
        NumberAnimation {
            id: follow
            target: list
            property: "contentY"
            duration: VelkTheme.motion.scaled(260)
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }
    }

    // While a request is answered.
    Item {
        width: panel.width
        height: conversation.busy ? 32 : 0
        VelkSpinner {
            objectName: "askThinking"
            visible: conversation.busy
            running: conversation.busy
            x: 18
            y: 6
            size: 20
        }
    }
    Rectangle { width: panel.width; height: 1; color: VelkTheme.colors.hairline }
    Item {
        width: panel.width
        height: 64
        Rectangle {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 32 - 52
            height: 44
            radius: 12
            color: VelkTheme.colors.surfaceRaised
            border.width: input.activeFocus ? 1.5 : 1
            border.color: input.activeFocus ? VelkTheme.colors.accentText : VelkTheme.colors.hairline
            TextInput {
                id: input
                objectName: "askInput"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                focus: true
                color: VelkTheme.colors.text
                selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.32)
                font.family: VelkTheme.type.body(VelkTheme.colors.text).family
                font.pixelSize: 15
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("ask input")
                onAccepted: panel.sendTyped()
                Keys.onEscapePressed: panel.close()
                VelkText {
                    visible: input.text === ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    elide: Text.ElideRight
                    text: qsTr("Ask about your files, or tell me what to do")
                    role: "body"
                    color: VelkTheme.colors.textTertiary
                }
            }
        }
        VelkIconButton {
            objectName: "askSend"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.send
            tooltip: qsTr("Send")
            actionable: conversation.canSend(input.text) && !conversation.busy
            onClicked: panel.sendTyped()
        }
    }
}
