#include "app/services/highlight/highlighter.h"

namespace parvolan {

LineHighlighter::LineHighlighter(GrammarSet& set, const QString& language)
    : m_set(set), m_grammar(language.isEmpty() ? nullptr : set.grammar(language)) {}

LineHighlighter::Found LineHighlighter::next(const QRegularExpression& re, int key, const QString& text, int pos,
                                             bool nonEmpty) {
    if (key >= int(m_cache.size()))
        m_cache.resize(key + 1);
    Found& found = m_cache[key];
    // The first match found from an earlier position that lies at or after `pos` is also the
    // first match from `pos`: nothing between could have matched.
    if (found.from >= 0 && found.from <= pos && (found.start < 0 || found.start >= pos))
        return found;
    found = {pos, -1, -1};
    int from = pos;
    while (from <= text.size()) {
        const QRegularExpressionMatch match = re.match(text, from);
        if (!match.hasMatch())
            break;
        const int start = int(match.capturedStart());
        const int end = int(match.capturedEnd());
        if (end > start || !nonEmpty) {
            found.start = start;
            found.end = end;
            break;
        }
        from = start + 1;
    }
    return found;
}

QList<HighlightSpan> LineHighlighter::line(const QString& text, HighlightState& state) {
    QList<HighlightSpan> spans;
    if (!m_grammar)
        return spans;
    // Cached matches belong to one line's text.
    for (Found& found : m_cache)
        found.from = -1;

    auto put = [&spans](int start, int end, int scope) {
        if (end <= start || scope < 0)
            return;
        if (!spans.isEmpty() && spans.last().end == start && spans.last().scope == scope)
            spans.last().end = end;
        else
            spans.append({start, end, scope});
    };
    // The scope unmatched text takes: the innermost open region's that has one.
    auto enclosingScope = [&state] {
        for (auto it = state.frames.rbegin(); it != state.frames.rend(); ++it) {
            if (it->region->scope >= 0 && it->grammar == nullptr)
                return it->region->scope;
            if (it->grammar)
                return -1;
        }
        return -1;
    };

    const int length = int(text.size());
    int pos = 0;
    for (;;) {
        const GrammarRule* region = state.frames.empty() ? nullptr : state.frames.back().region;
        const std::vector<const GrammarRule*>* rules = &m_grammar->root;
        if (!state.frames.empty()) {
            const HighlightState::Frame& top = state.frames.back();
            rules = top.grammar ? &top.grammar->root : &region->rules;
        }
        const int scope = enclosingScope();

        // The earliest match wins; the region's end before its rules at one position, and
        // among rules the one listed first.
        int bestStart = -1, bestEnd = -1;
        const GrammarRule* bestRule = nullptr;
        bool closes = false;
        if (region) {
            const Found found = next(region->end, region->id * 2 + 1, text, pos, false);
            if (found.start >= 0) {
                bestStart = found.start;
                bestEnd = found.end;
                closes = true;
            }
        }
        const bool deep = int(state.frames.size()) >= kMaxDepth;
        for (const GrammarRule* rule : *rules) {
            if (deep && rule->kind == GrammarRule::Kind::region)
                continue;
            const Found found = next(rule->pattern, rule->id * 2, text, pos, true);
            if (found.start >= 0 && (bestStart < 0 || found.start < bestStart)) {
                bestStart = found.start;
                bestEnd = found.end;
                bestRule = rule;
                closes = false;
            }
        }
        if (bestStart < 0) {
            put(pos, length, scope);
            break;
        }
        put(pos, bestStart, scope);
        if (closes) {
            put(bestStart, bestEnd, region->endScope >= 0 ? region->endScope : scope);
            state.frames.pop_back();
        } else if (bestRule->kind == GrammarRule::Kind::match) {
            put(bestStart, bestEnd, bestRule->scope >= 0 ? bestRule->scope : scope);
        } else {
            const int opened = bestRule->beginScope >= 0 ? bestRule->beginScope
                               : bestRule->scope >= 0     ? bestRule->scope
                                                          : scope;
            put(bestStart, bestEnd, opened);
            const Grammar* inner = bestRule->language.isEmpty() ? nullptr : m_set.grammar(bestRule->language);
            // An embedded language without a grammar is still a region: its end closes it.
            state.frames.push_back({bestRule, inner});
        }
        // Each turn moves on or closes a region (rules never match empty), so the loop ends.
        pos = bestEnd;
    }
    return spans;
}

QList<QList<HighlightSpan>> LineHighlighter::lines(const QStringList& lines) {
    QList<QList<HighlightSpan>> result;
    result.reserve(lines.size());
    HighlightState state;
    for (const QString& text : lines)
        result.append(line(text, state));
    return result;
}

} // namespace parvolan
