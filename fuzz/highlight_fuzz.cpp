// The syntax highlighter on any text, with the grammars the program ships and with any grammar
// file. An input holding a zero byte is a grammar (before it) and a text (after it); any other
// input is a text for a rotating set of the shipped grammars. It must never crash or hang, and
// its spans must lie in order inside their line.

#include "app/services/highlight/highlighter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

void check(LineHighlighter& highlighter, const QString& text) {
    HighlightState state;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        int last = 0;
        for (const HighlightSpan& span : highlighter.line(line, state)) {
            if (span.start < last || span.end <= span.start || span.end > line.size() || span.scope < 0)
                std::abort();
            last = span.end;
        }
        if (state.frames.size() > size_t(LineHighlighter::kMaxDepth))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static GrammarSet shipped(QStringLiteral(PARVOLAN_GRAMMAR_DIR));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) {
        // A fresh set each time: a grammar under test never stays for the next input.
        GrammarSet set(QStringLiteral("/nonexistent"));
        std::unique_ptr<Grammar> grammar;
        try {
            grammar = set.compile(QStringLiteral("fuzz"), bytes.left(zero));
        } catch (const GrammarError&) {
            return 0;
        }
        LineHighlighter highlighter(set, grammar.get());
        check(highlighter, QString::fromUtf8(bytes.mid(zero + 1)));
        return 0;
    }
    static const char* const languages[] = {"javascript", "typescript", "xml", "css", "scss", "python", "cpp",
                                            "json", "markdown", "perl", "ruby", "bash", "sql", "rust", "yaml"};
    const QString text = QString::fromUtf8(bytes);
    const char* language = languages[size % std::size(languages)];
    LineHighlighter highlighter(shipped, QString::fromLatin1(language));
    check(highlighter, text);
    return 0;
}
