#pragma once

#include "app/services/highlight/grammar.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace parvolan {

// A coloured stretch of one line: [start, end) in UTF-16 code units, and an interned scope.
struct HighlightSpan {
    int start = 0;
    int end = 0;
    int scope = -1;
    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

// Where a line ends inside the grammar: the regions still open, innermost last. The next line
// starts from it, so an editor can highlight one block at a time from its predecessor's state.
struct HighlightState {
    struct Frame {
        const GrammarRule* region = nullptr;
        const Grammar* grammar = nullptr; // whose rules apply inside
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    std::vector<Frame> frames;
    friend bool operator==(const HighlightState&, const HighlightState&) = default;
};

// Colours lines of one language with a grammar of the set. Each line's work is bounded by its
// length times the rules in play: the next match of every rule is kept until the line passes it.
class LineHighlighter {
public:
    static constexpr int kMaxDepth = 32;

    // `language` without a grammar colours nothing.
    LineHighlighter(GrammarSet& set, const QString& language);
    // With a grammar compiled apart from the set's names; embedded languages still come from `set`.
    LineHighlighter(GrammarSet& set, const Grammar* grammar) : m_set(set), m_grammar(grammar) {}

    bool hasGrammar() const { return m_grammar != nullptr; }
    // The spans of `line` (in order, not overlapping, neighbours of one scope merged), starting
    // from `state`, which becomes the state at the line's end.
    QList<HighlightSpan> line(const QString& line, HighlightState& state);

    // Every line of `lines` in turn from the start.
    QList<QList<HighlightSpan>> lines(const QStringList& lines);

private:
    struct Found {
        int from = -1; // where the search started; -1: nothing cached
        int start = -1; // -1: no match at or after `from`
        int end = -1;
    };
    Found next(const QRegularExpression& re, int key, const QString& text, int pos, bool nonEmpty);

    GrammarSet& m_set;
    const Grammar* m_grammar = nullptr;
    std::vector<Found> m_cache;
};

} // namespace parvolan
