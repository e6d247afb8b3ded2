import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// A sentence that enters word by word: each word rises and fades in 70 ms after the one
// before. Sentences of more than 18 words, and reduced motion, show plainly.
Item {
    id: sentence

    property string text: ""
    property string role: "headline"
    property color tint: VelkTheme.colors.text
    property real elapsed
    readonly property var words: sentence.text.split(" ")
    readonly property int total: 520 + 70 * Math.max(0, sentence.words.length - 1)
    readonly property bool plain: sentence.words.length > 18 || VelkTheme.motion.animationsDisabled
                                  || sentence.elapsed >= sentence.total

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
        maximumLineCount: 6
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
                readonly property real p: Math.max(0, Math.min(1, (sentence.elapsed - 70 * word.index) / 520))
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
