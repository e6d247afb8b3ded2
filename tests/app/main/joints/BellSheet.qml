import QtQuick

// The sheet of the bell's question: the asking device and the tune it wants to ring.
Column {
    property var sheet: null
    property var words: ({})
    property var attach: null

    Text { text: (words.device || "") + ": " + (words.tune || ""); textFormat: Text.PlainText }
}
