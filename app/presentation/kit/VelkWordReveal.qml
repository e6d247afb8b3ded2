import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A sentence that enters word by word: each word rises and fades in 70 ms after the one
// before. Sentences of more than 18 words, reduced motion, and a sentence already seen
// (animate false) show plainly.
Item {
    id: sentence

    property string text: ""
    property string role: "headline"
    property color tint: VelkTheme.colors.text
    property bool animate: true
    // Lines shown at most, and their height, once the sentence stands plain.
    property int lines: 6
    property real lineHeight: 1
    property real elapsed
    readonly property var words: sentence.text.split(" ")
    readonly property int total: 520 + 70 * Math.max(0, sentence.words.length - 1)
    readonly property bool plain: !sentence.animate || sentence.words.length > 18
                                  || VelkTheme.motion.animationsDisabled || sentence.elapsed >= sentence.total

    // How far word `index` has come `at` milliseconds into the entrance, from 0 to 1.
    function wordProgress(index: int, at: real): real {
        return Math.max(0, Math.min(1, (at - 70 * index) / 520))
    }

    implicitWidth: plainText.implicitWidth
    implicitHeight: plainText.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: sentence.text

    VelkText {
        id: plainText
        width: sentence.width
        visible: sentence.plain
        text: sentence.text
        role: sentence.role
        color: sentence.tint
        wrapMode: Text.Wrap
        maximumLineCount: sentence.lines
        lineHeight: sentence.lineHeight
    }
    Flow {
        width: sentence.width
        visible: !sentence.plain
        spacing: 0
        Repeater {
            model: sentence.plain ? 0 : sentence.words.length
            // qmllint disable unqualified
            delegate: VelkText {
                id: word
                required property int index
                readonly property real p: sentence.wordProgress(word.index, sentence.elapsed)
                text: sentence.words[word.index] + (word.index < sentence.words.length - 1 ? " " : "")
                role: sentence.role
                color: sentence.tint
                opacity: Math.min(1, 1.4 * word.p)
                transform: Translate { y: word.font.pixelSize * 0.38 * (1 - VelkRules.ease(0.23, 1, 0.32, 1, word.p)) }
            }
        }
    }
    NumberAnimation on elapsed {
        from: 0
        to: sentence.total
        duration: sentence.total
        running: !sentence.plain
    }
}
