import QtQuick
import Parvolan.Kit
import Parvolan.Pairing

// Placed once around the application's content. Every question another device or a browser
// puts to the owner passes through its desk, and it shows them here one sheet at a time.
Item {
    id: approvals

    // The overlay host is handed over as a plain Item; the linter does not know its sheet function.
    function openSheetOn(overlays, content, options) {
        return overlays.openSheet(content, options)
    }

    default property alias content: holder.data
    // The sheets on screen by question id.
    property var sheets: ({})

    // The sheets are named by file, so their types load when the first question of a kind
    // comes, not before the window's first frame.
    readonly property var sheetFiles: ({
        files: "VelkFilesAskSheet.qml", relay: "VelkRelayAskSheet.qml",
        browser: "VelkBrowserAskSheet.qml", connect: "VelkConnectAskSheet.qml",
        preview: "VelkPreviewAskSheet.qml",
    })
    property var sheetComponents: ({})
    // The desk's own kinds have their sheets here; a feature's own kind has the sheet it
    // registered with the desktop registry.
    function componentFor(kind) {
        const file = approvals.sheetFiles[kind] || String(VelkDesktopRegistry.questionSheet(kind))
        if (!file)
            return null
        if (!approvals.sheetComponents[kind])
            approvals.sheetComponents[kind] = Qt.createComponent(file)
        return approvals.sheetComponents[kind]
    }

    function show(questionId, kind, words, dismissible) {
        const host = VelkOverlays.host
        const component = approvals.componentFor(kind)
        if (!host || !component) {
            desk.gone(questionId)
            return
        }
        approvals.openSheetOn(host, component, {
            dismissible: dismissible,
            enableDrag: dismissible,
            props: {
                words: words,
                attach: function (modal) {
                    approvals.sheets[questionId] = modal
                    // The answer counts the moment the sheet is closed; the next question waits
                    // until it has slid away.
                    modal.settled.connect(result => desk.settled(questionId, result))
                    modal.gone.connect(() => {
                        delete approvals.sheets[questionId]
                        desk.gone(questionId)
                    })
                },
            },
        })
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    VelkApprovalDesk {
        id: desk
        onShowRequested: (questionId, kind, words, dismissible) => approvals.show(questionId, kind, words, dismissible)
        onCloseRequested: (questionId) => {
            const sheet = approvals.sheets[questionId]
            if (sheet)
                sheet.close(null)
        }
    }

}
