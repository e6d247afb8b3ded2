/*
 * Answers one typed request with two lists of files: those whose names match and those whose text
 * matches. The parsed kind and time, together with the folder limits, become one SQL condition
 * with its bound values, which the queries append. A request without words lists the newest files
 * that pass this condition. Otherwise names are searched first, and their paths seed a lookup that
 * runs the full-text queries one after another, each passing over files already found. The
 * full-text lists are then interleaved and cut to the limit.
 */
#include "app/services/content_search/ask_roman.h"
#include "app/services/content_search/ask_words.h"
#include "app/services/content_search/content_index.h"

#include <QRegularExpression>
#include <QSet>

#include <functional>

namespace parvolan {
namespace {

// Makes a full-text string literal. Inner quotes are doubled so that they cannot end the literal
// early: a"b becomes "a""b".
QString quoted(const QString& text) {
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Every run of letters, marks and digits, lower-cased.
QStringList queryWords(const QString& text) {
    // Marks belong to the run because vowel signs in scripts such as Devanagari are marks; without
    // them one word would fall apart into several. Everything else separates, so "foo_bar-2" gives
    // foo, bar and 2.
    static const QRegularExpression run(QStringLiteral("[\\p{L}\\p{M}\\p{N}]+"));
    QStringList words;
    for (auto it = run.globalMatch(text.toLower()); it.hasNext();)
        words.append(it.next().captured(0));
    return words;
}

// Only decimal digits count, so a lone "7" passes but "½" does not, although queryWords keeps
// both.
bool holdsDigit(const QString& word) {
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

// The text is empty or starts with " and ", so it can only follow an existing condition. The
// values must stand in the order of the question marks in the text.
struct Filter {
    QString text;
    QVariantList values;
};

// Reads columns 0 to 3 as path, kind, size and mtime, so every select passed here must begin with
// those four in that order.
ContentHit hitOf(const SqliteStatement& row, ContentSource source, const QString& snippet,
                 std::optional<qint64> at, std::optional<int> page) {
    ContentHit hit;
    hit.path = row.text(0);
    const qint64 kind = row.integer(1);
    // A stored number outside the enum falls back to `any` instead of being cast to a value that
    // has no name.
    hit.kind = kind >= 0 && kind < askKindCount ? static_cast<AskKind>(kind) : AskKind::any;
    hit.size = row.integer(2);
    hit.mtime = QDateTime::fromMSecsSinceEpoch(row.integer(3));
    hit.source = source;
    // name() is derived from the path, which therefore has to be set before this line.
    hit.snippet = source == ContentSource::name ? hit.name() : snippet;
    hit.at = at;
    hit.page = page;
    return hit;
}

// The lookups of one search, sharing which files were already found.
class ContentLookup {
public:
    // The filter is kept by reference and must outlive the lookup; the set of paths is the
    // lookup's own and grows with each call.
    ContentLookup(SqliteDb& db, const Filter& filter, int limit, QSet<QString> taken)
        : m_db(db)
        , m_filter(filter)
        , m_limit(limit)
        , m_taken(std::move(taken)) {}

    // Without `only`, every source except names is searched; with it, just that one. Each file
    // returned is marked as taken, so the order of calls decides which list a file lands in.
    QList<ContentHit> found(const QString& match, const std::function<bool(const QString&)>& keep = {},
                            std::optional<ContentSource> only = std::nullopt) {
        QList<ContentHit> hits;
        if (match.isEmpty())
            return hits;
        // The shift recovers the file id from the row id: row 12290 is piece 2 of file 3, since 3
        // << 12 is 12288. With `keep` the full text is inserted as column 7 and the snippet moves
        // to column 8.
        const QString sql =
            QStringLiteral("select f.path, f.kind, f.size, f.mtime, c.src, c.at, c.page, ") +
            (keep ? QStringLiteral("c.text, ") : QString()) + QStringLiteral("snippet(chunks, 0, '") + snippetStart +
            QStringLiteral("', '") + snippetEnd + QStringLiteral("', '…', 12) as snip from chunks c join files f on f.id = (c.rowid >> ") +
            QString::number(ContentIndex::chunkShift) + QStringLiteral(") where chunks match ?") + m_filter.text +
            QStringLiteral(" and c.src ") + (only ? QStringLiteral("=") : QStringLiteral("!=")) +
            // "rank" is bm25 with its default weights: the same order, but the full-text table
            // hands rows over already sorted, so the snippets of rows never taken are never made.
            QStringLiteral(" ? order by rank limit ?");
        // Bound in the order of the question marks: match, filter values, source, row limit.
        QVariantList values{match};
        values += m_filter.values;
        // Several pieces of one file can match, so more rows than files are requested: a limit of
        // 10 reads at most 40 rows, and the list may be shorter if few files fill them.
        values << static_cast<int>(only.value_or(ContentSource::name)) << m_limit * 4;
        SqliteStatement select(m_db, sql);
        select.bind(values);
        const int snipColumn = keep ? 8 : 7;
        // The size is tested first, so no further row is fetched once the list is full.
        while (hits.size() < m_limit && select.step()) {
            const QString path = select.text(0);
            // A piece refused by `keep` does not mark its file, so a lower-ranked piece of the
            // same file can still bring it in.
            if (m_taken.contains(path) || (keep && !keep(select.text(7))))
                continue;
            // Rows arrive best first, so the first accepted piece supplies the file's snippet and
            // position, and later ones are skipped.
            m_taken.insert(path);
            const qint64 src = select.integer(4);
            const ContentSource source =
                src >= 0 && src < contentSourceCount ? static_cast<ContentSource>(src) : ContentSource::text;
            // Null is tested separately because 0 is a real position, the very start of a
            // recording.
            const std::optional<qint64> at = select.isNull(5) ? std::nullopt : std::optional<qint64>(select.integer(5));
            const std::optional<int> page =
                select.isNull(6) ? std::nullopt : std::optional<int>(static_cast<int>(select.integer(6)));
            hits.append(hitOf(select, source, select.text(snipColumn), at, page));
        }
        return hits;
    }

private:
    SqliteDb& m_db;
    const Filter& m_filter;
    int m_limit;
    QSet<QString> m_taken;
};

} // namespace

// Each range includes its start and excludes its end, so neighbouring ranges such as yesterday and
// today share a midnight without sharing a file.
std::optional<std::pair<QDateTime, QDateTime>> ContentIndex::timeRange(AskTime time, const QDateTime& now) {
    const QDate day = now.date();
    // Built from a date in the zone of `now` rather than by subtracting 24 hours, so days on which
    // the clock changes still start at midnight.
    const auto midnight = [&now](const QDate& date) { return QDateTime(date, QTime(0, 0), now.timeZone()); };
    const QDateTime today = midnight(day);
    // Weeks start on Monday, which Qt numbers 1: a Wednesday (3) goes back two days, a Sunday (7)
    // six.
    const QDateTime weekStart = midnight(day.addDays(-(day.dayOfWeek() - 1)));
    // Stands in for an open end, so a file dated in the future still counts as today, this week
    // and this month.
    const QDateTime far = midnight(QDate(9999, 1, 1));
    switch (time) {
    case AskTime::any:
        return std::nullopt;
    case AskTime::today:
        return std::pair{today, far};
    case AskTime::yesterday:
        return std::pair{midnight(day.addDays(-1)), today};
    case AskTime::thisWeek:
        return std::pair{weekStart, far};
    case AskTime::lastWeek:
        // On a Wednesday this is 2 + 7 = 9 days back, the Monday of the week before.
        return std::pair{midnight(day.addDays(-(day.dayOfWeek() - 1) - 7)), weekStart};
    case AskTime::thisMonth:
        return std::pair{midnight(QDate(day.year(), day.month(), 1)), far};
    case AskTime::older:
        return std::pair{midnight(QDate(1970, 1, 1)), midnight(day.addDays(-30))};
    }
    return std::nullopt;
}

// The limit applies to each list by itself, so an answer can hold up to twice as many files.
ContentResults ContentIndex::search(const QString& query, int limit, const QStringList& within, const QDateTime& now) {
    const AskCommand cmd = AskWords::parse(query);

    QStringList conditions;
    Filter filter;
    if (!within.isEmpty()) {
        QStringList likes;
        for (const QString& folder : within) {
            likes.append(QStringLiteral("f.path like ? escape '\\'"));
            // The closing slash keeps folder /a/doc from also matching /a/docs/x. The wildcard is
            // added after escaping so that it stays a wildcard.
            const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
            filter.values.append(escapeLike(prefix) + QLatin1Char('%'));
        }
        // "and" binds tighter than "or": without the brackets the later conditions would restrict
        // only the last folder.
        conditions.append(QLatin1Char('(') + likes.join(QStringLiteral(" or ")) + QLatin1Char(')'));
    }
    if (cmd.kind != AskKind::any) {
        conditions.append(QStringLiteral("f.kind = ?"));
        filter.values.append(static_cast<int>(cmd.kind));
    }
    if (const auto range = timeRange(cmd.time, now)) {
        conditions.append(QStringLiteral("f.mtime >= ? and f.mtime < ?"));
        filter.values << range->first.toMSecsSinceEpoch() << range->second.toMSecsSinceEpoch();
    }
    if (!conditions.isEmpty())
        filter.text = QStringLiteral(" and ") + conditions.join(QStringLiteral(" and "));

    const QStringList words = queryWords(cmd.query);
    ContentResults results;
    if (words.isEmpty()) {
        // With neither words nor conditions the select below would list the newest files of the
        // whole index, so the answer stays empty.
        if (conditions.isEmpty())
            return results;
        // The condition that is always true gives the filter's leading " and " something to attach
        // to.
        SqliteStatement select(*m_db, QStringLiteral("select f.path, f.kind, f.size, f.mtime from files f where 1 = 1") +
                                          filter.text + QStringLiteral(" order by f.mtime desc limit ?"));
        QVariantList values = filter.values;
        values.append(limit);
        select.bind(values);
        while (select.step())
            results.names.append(hitOf(select, ContentSource::name, {}, std::nullopt, std::nullopt));
        return results;
    }

    // Names: every word somewhere in the name; names where the first word starts the name or
    // a word of it come first, newest first within each group.
    {
        QStringList likes;
        QVariantList values;
        for (const QString& word : words) {
            likes.append(QStringLiteral("f.name like ? escape '\\'"));
            values.append(QLatin1Char('%') + escapeLike(word) + QLatin1Char('%'));
        }
        values += filter.values;
        const QString first = escapeLike(words.first());
        // The patterns test for the first word at the start of the name or after a space,
        // underscore, hyphen or dot. The underscore is escaped because LIKE reads a bare one as
        // any character. For "tax", my_tax.pdf sorts ahead of syntax.txt, which merely contains
        // it.
        for (const QString& lead : {QString(), QStringLiteral("% "), QStringLiteral("%\\_"), QStringLiteral("%-"), QStringLiteral("%.")})
            values.append(lead + first + QLatin1Char('%'));
        values.append(limit);
        QStringList starts;
        // The count must equal the number of leads above, or the values no longer line up with the
        // question marks.
        for (int i = 0; i < 5; ++i)
            starts.append(QStringLiteral("f.name like ? escape '\\'"));
        // The bracketed test yields 1 or 0, so sorting it descending puts the names with a word
        // start first.
        SqliteStatement select(*m_db, QStringLiteral("select f.path, f.kind, f.size, f.mtime from files f where ") +
                                          likes.join(QStringLiteral(" and ")) + filter.text + QStringLiteral(" order by (") +
                                          starts.join(QStringLiteral(" or ")) + QStringLiteral(") desc, f.mtime desc limit ?"));
        select.bind(values);
        while (select.step())
            results.names.append(hitOf(select, ContentSource::name, {}, std::nullopt, std::nullopt));
    }
    QSet<QString> named;
    for (const ContentHit& hit : std::as_const(results.names))
        named.insert(hit.path);

    const qsizetype last = words.size() - 1;
    // The last word is still being typed: it is searched as a prefix. Single letters are not
    // searched; single digits are.
    const auto term = [last](qsizetype i, const QStringList& list) -> std::optional<QString> {
        // `last` was taken from `words` but also fits the folded list, which has one entry per
        // word. A final "inv" becomes "inv"* and finds invoice; a final single letter falls
        // through and is dropped.
        const QString& word = list.at(i);
        if (i == last && word.size() >= 2)
            return quoted(word) + QLatin1Char('*');
        if (word.size() < 2 && !holdsDigit(word))
            return std::nullopt;
        return quoted(word);
    };
    const auto termsOf = [&](const QStringList& list) {
        QStringList terms;
        for (qsizetype i = 0; i < list.size(); ++i)
            if (const auto t = term(i, list))
                terms.append(*t);
        return terms;
    };
    // Terms separated by spaces must all occur in the same piece of text, not merely in the same
    // file.
    const QString primaryText = termsOf(words).join(QLatin1Char(' '));

    QString labelText;
    {
        QStringList parts;
        bool anyLabels = false;
        // Each word adds either a group of labels or its ordinary term. If no word has a label the
        // text stays empty, and the label lookup returns at once.
        for (qsizetype i = 0; i < words.size(); ++i) {
            QString bare = words.at(i);
            // Drops the Devanagari nukta dot, so spellings with and without it look up the same
            // key; `words` keeps it for the other queries.
            bare.remove(QChar(0x093C));
            const QStringList labels = AskLabelWords::lookup(bare);
            if (!labels.isEmpty()) {
                anyLabels = true;
                QStringList options;
                for (const QString& label : labels)
                    options.append(quoted(label));
                parts.append(QLatin1Char('(') + options.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
            } else if (const auto t = term(i, words)) {
                parts.append(*t);
            }
        }
        // The AND is written out because FTS5 does not imply one next to a bracketed group.
        if (anyLabels)
            labelText = parts.join(QStringLiteral(" AND "));
    }

    QStringList folded;
    for (const QString& word : words)
        folded.append(AskRoman::fold(word));
    // If folding changes nothing the text stays empty, because the primary lookup already searches
    // speech with these very words.
    const QString foldedText =
        folded.join(QLatin1Char(' ')) == words.join(QLatin1Char(' ')) ? QString() : termsOf(folded).join(QLatin1Char(' '));

    ContentLookup lookup(*m_db, filter, limit, named);
    const QList<ContentHit> primary = lookup.found(primaryText);
    QList<ContentHit> spoken = lookup.found(foldedText, {}, ContentSource::speech);

    // A transcript that misses one of three or more words is still found.
    QList<qsizetype> present;
    // Words that give no term are left out here, so they count neither towards the three needed
    // nor as the one that may be missing.
    for (qsizetype i = 0; i < folded.size(); ++i)
        if (term(i, folded))
            present.append(i);
    const bool primarySpoken = std::any_of(primary.begin(), primary.end(),
                                           [](const ContentHit& hit) { return hit.source == ContentSource::speech; });
    // The looser search runs only when neither earlier lookup produced a speech hit.
    if (spoken.isEmpty() && present.size() >= 3 && !primarySpoken) {
        QStringList terms;
        for (const qsizetype i : std::as_const(present))
            terms.append(*term(i, folded));
        // The OR query accepts a piece with any single word, so this check demands all but one:
        // two of three, or three of four. Words are compared whole, except the last, which may be
        // just the beginning of one.
        const auto keep = [&](const QString& text) {
            const QStringList pieces = text.split(QLatin1Char(' '));
            qsizetype count = 0;
            for (const qsizetype i : std::as_const(present)) {
                const QString& word = folded.at(i);
                const bool met = std::any_of(pieces.begin(), pieces.end(), [&](const QString& piece) {
                    return i == last ? piece.startsWith(word) : piece == word;
                });
                if (met)
                    ++count;
            }
            return count >= present.size() - 1;
        };
        spoken = lookup.found(terms.join(QStringLiteral(" OR ")), keep, ContentSource::speech);
    }
    const QList<ContentHit> labels = lookup.found(labelText, {}, ContentSource::label);

    // Takes the best of each list, then the second of each. With primary P1 P2, spoken S1 and
    // labels L1 the order is P1, S1, L1, P2, so no list crowds out the others.
    for (int r = 0; r < limit; ++r)
        for (const QList<ContentHit>* list : std::initializer_list<const QList<ContentHit>*>{&primary, &spoken, &labels})
            if (r < list->size())
                results.inside.append(list->at(r));
    if (results.inside.size() > limit)
        results.inside.resize(limit);
    return results;
}

} // namespace parvolan
