/*
 * Keeps the matches of a query in step with the text, the query and the two options. A setter that
 * changes something signals it and then runs search(), which rebuilds the whole list and picks the
 * current match; next() and previous() only move the index. The replace methods build strings from
 * the stored matches and leave the text alone, so a replacement shows up here only when setText()
 * brings the new text. The current index is -1 exactly when a finished search found no matches.
 */
#include "app/presentation/code/code_find.h"

#include <QRegularExpression>

#include <algorithm>

namespace parvolan {

namespace {

QRegularExpression expressionOf(const QString& pattern, bool matchCase) {
    // Lets classes such as \w and \d match letters and digits beyond ASCII.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!matchCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(pattern, options);
}

} // namespace

CodeFind::CodeFind(QObject* parent)
    : QObject(parent) {}

void CodeFind::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // Sent before the search, so a handler of this signal still sees the matches of the previous
    // text; matchesChanged follows when they are up to date.
    emit textChanged();
    search();
}

void CodeFind::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    search();
}

void CodeFind::setMatchCase(bool on) {
    if (on == m_matchCase)
        return;
    m_matchCase = on;
    emit queryChanged();
    search();
}

void CodeFind::setRegex(bool on) {
    if (on == m_regex)
        return;
    m_regex = on;
    emit queryChanged();
    search();
}

int CodeFind::matchStart() const {
    return m_current < 0 ? -1 : int(m_matches[size_t(m_current)].start);
}

int CodeFind::matchEnd() const {
    if (m_current < 0)
        return -1;
    const Match& match = m_matches[size_t(m_current)];
    return int(match.start + match.length);
}

QString CodeFind::counter() const {
    if (m_query.isEmpty())
        return {};
    if (m_matches.empty())
        return QStringLiteral("No results");
    return QString::number(m_current + 1) + QStringLiteral(" of ") + QString::number(m_matches.size());
}

// Finds every match again. The user stays where they were: on the first match at or after the
// current one's start (or the cursor's place before the first search).
void CodeFind::search() {
    // Must be read before the list is cleared, since the current index points into it.
    const qsizetype from = m_current >= 0 ? m_matches[size_t(m_current)].start : m_anchor;
    m_matches.clear();
    m_current = -1;
    if (!m_query.isEmpty()) {
        if (m_regex) {
            const QRegularExpression expression = expressionOf(m_query, m_matchCase);
            // A pattern that does not compile finds nothing, as one with no match.
            if (expression.isValid()) {
                auto found = expression.globalMatch(m_text);
                while (found.hasNext()) {
                    const QRegularExpressionMatch match = found.next();
                    // An empty match ("^", "x*") is nothing to step to or replace.
                    if (match.capturedLength() > 0)
                        m_matches.push_back({match.capturedStart(), match.capturedLength()});
                }
            }
        } else {
            const Qt::CaseSensitivity sensitivity = m_matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
            // The search resumes behind each match, so matches do not overlap: "aa" in "aaaa" is
            // found at 0 and 2, not at 1.
            for (qsizetype at = m_text.indexOf(m_query, 0, sensitivity); at >= 0;
                 at = m_text.indexOf(m_query, at + m_query.size(), sensitivity))
                m_matches.push_back({at, m_query.size()});
        }
    }
    if (!m_matches.empty()) {
        // Both scans add matches in ascending order, which the binary search needs. If the user
        // was at 20 and the new matches start at 5 and 40, the one at 40 becomes current; with
        // only the one at 5 it wraps round to that.
        const auto after = std::lower_bound(m_matches.begin(), m_matches.end(), from,
                                            [](const Match& match, qsizetype at) { return match.start < at; });
        m_current = after == m_matches.end() ? 0 : int(after - m_matches.begin());
    }
    emit matchesChanged();
}

void CodeFind::startAt(int position) {
    m_anchor = std::max(0, position);
    // Without this the search would stay at the current match and ignore the new anchor.
    m_current = -1;
    search();
}

void CodeFind::next() {
    if (m_matches.empty())
        return;
    m_current = (m_current + 1) % int(m_matches.size());
    emit matchesChanged();
}

void CodeFind::previous() {
    if (m_matches.empty())
        return;
    // Adding the size less one steps back without going negative: with 3 matches, index 0 becomes
    // (0 + 2) % 3 = 2.
    m_current = (m_current + int(m_matches.size()) - 1) % int(m_matches.size());
    emit matchesChanged();
}

QString CodeFind::substitute(const QRegularExpression& expression, const Match& match, const QString& with) const {
    if (!m_regex || !with.contains(QLatin1Char('$')))
        return with;
    // The list keeps positions only, so the groups are captured again here. Matching within the
    // whole text lets lookbehind see what comes before, and anchoring at the start keeps it from
    // finding a later match.
    const QRegularExpressionMatch found = expression.match(m_text, match.start, QRegularExpression::NormalMatch,
                                                     QRegularExpression::AnchorAtOffsetMatchOption);
    QString out;
    out.reserve(with.size());
    for (qsizetype i = 0; i < with.size(); ++i) {
        const QChar c = with[i];
        if (c == QLatin1Char('$') && i + 1 < with.size()) {
            const QChar after = with[i + 1];
            if (after == QLatin1Char('$')) {
                out += QLatin1Char('$');
                ++i;
                continue;
            }
            // Only one digit is read, so $12 is group 1 followed by a 2. A group that does not
            // exist adds nothing, and a dollar sign before any other character is kept as it is.
            if (after.isDigit() && after.digitValue() >= 0 && after.digitValue() <= 9) {
                out += found.captured(after.digitValue());
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString CodeFind::replacement(const QString& with) const {
    if (m_current < 0)
        return {};
    // For a plain query the expression goes unused, so it does not matter whether the query would
    // compile as one.
    return substitute(expressionOf(m_query, m_matchCase), m_matches[size_t(m_current)], with);
}

QString CodeFind::replacedAll(const QString& with) const {
    if (m_matches.empty())
        return m_text;
    const QRegularExpression expression = expressionOf(m_query, m_matchCase);
    QString out;
    out.reserve(m_text.size());
    qsizetype done = 0;
    // `done` is the end of the text copied so far. For "cat hat" with "at" replaced by "og", the
    // pieces are "c", "og", " h" and "og", giving "cog hog". This relies on matches that are in
    // order and do not overlap.
    for (const Match& match : m_matches) {
        out += QStringView(m_text).mid(done, match.start - done);
        out += substitute(expression, match, with);
        done = match.start + match.length;
    }
    out += QStringView(m_text).mid(done);
    return out;
}

} // namespace parvolan
