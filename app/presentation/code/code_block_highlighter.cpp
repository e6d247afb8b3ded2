#include "app/presentation/code/code_block_highlighter.h"

#include "app/presentation/code/code_styles.h"
#include "app/presentation/kit/velk_code_theme.h"

#include <QTextDocument>

namespace parvolan {

namespace {

// Colouring runs on the interface thread, block by block as the text changes, and the whole
// text once at first. Past this length a line would hold the window: a minified line is shown
// uncoloured (the viewer's code page colours its start in a worker); the page gives a very
// large text no language at all.
constexpr int kMaxColouredBlock = 20'000;

} // namespace

CodeBlockHighlighter::CodeBlockHighlighter(QTextDocument* document, const QString& language, const VelkColors& colors)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr))
    , m_line(GrammarSet::builtIn(), language)
    , m_palette(VelkCodeTheme::palette(colors)) {
    m_states.emplace_back(); // number 0: the start of the text
    m_stateNumbers.insert(QByteArray(), 0);
    setDocument(document);
}

int CodeBlockHighlighter::stateNumber(const HighlightState& state) {
    QByteArray key;
    for (const HighlightState::Frame& frame : state.frames) {
        key.append(reinterpret_cast<const char*>(&frame.region), sizeof frame.region);
        key.append(reinterpret_cast<const char*>(&frame.grammar), sizeof frame.grammar);
    }
    if (const auto found = m_stateNumbers.constFind(key); found != m_stateNumbers.constEnd())
        return *found;
    const int number = int(m_states.size());
    m_states.push_back(state);
    m_stateNumbers.insert(key, number);
    return number;
}

void CodeBlockHighlighter::highlightBlock(const QString& text) {
    if (!m_line.hasGrammar())
        return;
    const int previous = previousBlockState();
    if (text.size() > kMaxColouredBlock) {
        setCurrentBlockState(previous < 0 ? 0 : previous);
        return;
    }
    HighlightState state = previous > 0 && previous < int(m_states.size()) ? m_states[previous] : HighlightState{};
    GrammarSet& set = GrammarSet::builtIn();
    for (const HighlightSpan& span : m_line.line(text, state)) {
        auto format = m_formats.constFind(span.scope);
        if (format == m_formats.constEnd()) {
            const std::optional<CodeStyle> style = codeStyleFor(m_palette, set.scopeName(span.scope));
            format = m_formats.insert(span.scope, style ? codeFormatFor(*style) : QTextCharFormat());
        }
        setFormat(span.start, span.end - span.start, *format);
    }
    setCurrentBlockState(stateNumber(state));
}

void CodeSyntax::setDocument(QQuickTextDocument* document) {
    if (m_document == document)
        return;
    m_document = document;
    rebuild();
}

void CodeSyntax::setLanguage(const QString& language) {
    if (m_language == language)
        return;
    m_language = language;
    rebuild();
}

void CodeSyntax::setDark(bool dark) {
    if (m_colors.isDark == dark)
        return;
    m_colors = dark ? VelkColors::dark() : VelkColors::light();
    rebuild();
}

void CodeSyntax::rebuild() {
    m_highlighter.reset();
    if (m_document && m_document->textDocument() && !m_language.isEmpty())
        m_highlighter = std::make_unique<CodeBlockHighlighter>(m_document->textDocument(), m_language, m_colors);
    emit changed();
}

} // namespace parvolan
