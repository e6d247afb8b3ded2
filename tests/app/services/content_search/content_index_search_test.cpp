/*
 * Builds a real index in a temporary folder and checks what a query brings back from it. Files are
 * noted, some are given pieces of content, and a search then answers with two lists: hits on the
 * file name, and hits inside the content. The searches run against one fixed moment, so words such
 * as "last week" mean the same dates on any day the tests run. The cases cover time and kind
 * words, ranking, folders, spelling, translated words and hostile-looking input.
 */
#include "app/services/content_search/ask_roman.h"
#include "app/services/content_search/content_index.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace content_index_search_test {

// Wednesday 17 June 2026, noon, local time.
const QDateTime now(QDate(2026, 6, 17), QTime(12, 0));

// The folder is declared before the index because members are built in that order and destroyed in
// reverse: the database file needs its folder first, and is closed before the folder is removed.
class IndexSearchTest : public ::testing::Test {
protected:
    // Size, walk number and read version are the same for the files added here, so the tests
    // differ only in path, time and content.
    qint64 add(const QString& path, const QDateTime& mtime, const QList<ContentChunk>& chunks = {}) {
        const auto noted = index.note(path, 100, mtime, 1);
        // A file without pieces is left unread: it has its name to be found by and nothing inside.
        if (!chunks.isEmpty())
            index.store(noted.id, chunks, 2);
        return noted.id;
    }
    static ContentChunk chunk(ContentSource source, const QString& text, std::optional<qint64> at = std::nullopt,
                              std::optional<int> page = std::nullopt) {
        return {source, text, at, page};
    }
    // Passing the fixed time makes "last week" run from Monday 8 June up to Monday 15 June 2026.
    ContentResults search(const QString& query, int limit = 20, const QStringList& within = {}) {
        return index.search(query, limit, within, now);
    }
    static QStringList paths(const QList<ContentHit>& hits) {
        QStringList out;
        for (const ContentHit& hit : hits)
            out.append(hit.path);
        return out;
    }

    QTemporaryDir dir;
    ContentIndex index{dir.filePath(QStringLiteral("index.db"))};
};

TEST_F(IndexSearchTest, TimeRangesStartOnMondayAndEndExclusive) {
    // Midnights are built in local time, as the fixed moment is, so the comparison holds in any
    // time zone.
    const auto day = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
    EXPECT_EQ(ContentIndex::timeRange(AskTime::any, now), std::nullopt);
    // A range with no natural end runs to the year 9999 instead of stopping at the present moment.
    EXPECT_EQ(ContentIndex::timeRange(AskTime::today, now), std::pair(day(2026, 6, 17), day(9999, 1, 1)));
    EXPECT_EQ(ContentIndex::timeRange(AskTime::yesterday, now), std::pair(day(2026, 6, 16), day(2026, 6, 17)));
    EXPECT_EQ(ContentIndex::timeRange(AskTime::thisWeek, now), std::pair(day(2026, 6, 15), day(9999, 1, 1)));
    // 17 June is a Wednesday, so its week begins on the 15th and the one before on the 8th. The
    // end is the first moment outside, which is why the 15th can close one range and open the next
    // without a file falling into both.
    EXPECT_EQ(ContentIndex::timeRange(AskTime::lastWeek, now), std::pair(day(2026, 6, 8), day(2026, 6, 15)));
    EXPECT_EQ(ContentIndex::timeRange(AskTime::thisMonth, now), std::pair(day(2026, 6, 1), day(9999, 1, 1)));
    // The range ends 30 days before the start of today: 18 May plus 30 days is 17 June.
    EXPECT_EQ(ContentIndex::timeRange(AskTime::older, now), std::pair(day(1970, 1, 1), day(2026, 5, 18)));
}

TEST_F(IndexSearchTest, FilterWordsAloneListNamesNewestFirst) {
    // The dates come to 9 June noon for a.jpg and 11 June 11:00 for b.png, both inside last week.
    // week.txt, at 10 June, is inside it too but is a document, and its text "photos" must not
    // bring it in, because that word acts as a filter here.
    add(QStringLiteral("/h/Pictures/a.jpg"), now.addDays(-8));
    add(QStringLiteral("/h/Pictures/b.png"), now.addDays(-6).addSecs(-3600));
    add(QStringLiteral("/h/Pictures/today.jpg"), now);
    add(QStringLiteral("/h/Documents/week.txt"), now.addDays(-7), {chunk(ContentSource::text, QStringLiteral("photos"))});
    const ContentResults results = search(QStringLiteral("photos from last week"));
    EXPECT_EQ(paths(results.names), (QStringList{"/h/Pictures/b.png", "/h/Pictures/a.jpg"}));
    // With no word to match there is nothing to mark, so the snippet is the bare file name.
    EXPECT_EQ(results.names.first().snippet, QStringLiteral("b.png"));
    EXPECT_EQ(results.names.first().source, ContentSource::name);
    EXPECT_TRUE(results.inside.isEmpty());

    // Four files are in the index by now, so the empty answers show that neither query falls back
    // to listing everything.
    EXPECT_TRUE(search(QString()).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("the files of mine")).names.isEmpty());
}

TEST_F(IndexSearchTest, ContentHitsCarryMarkedSnippetsAndTheirPlace) {
    // One piece without a place, one with a page and one with a position, so a mix-up between the
    // two kinds of place would show.
    add(QStringLiteral("/h/notes.txt"), now,
        {chunk(ContentSource::text, QStringLiteral("Please pay the invoice by Friday"))});
    add(QStringLiteral("/h/deck.pptx"), now.addDays(-1),
        {chunk(ContentSource::page, QStringLiteral("Quarterly invoices overview"), std::nullopt, 3)});
    add(QStringLiteral("/h/clip.mp4"), now.addDays(-2),
        {chunk(ContentSource::ocr, QStringLiteral("INVOICE 42 on screen"), 4000)});
    // Still being typed: the last word is a prefix.
    const ContentResults results = search(QStringLiteral("invoi"));
    EXPECT_TRUE(results.names.isEmpty());
    ASSERT_EQ(results.inside.size(), 3);
    const ContentHit* notes = nullptr;
    // Looked up by path because the test does not fix the order of the three hits.
    for (const ContentHit& hit : results.inside)
        if (hit.path == QStringLiteral("/h/notes.txt"))
            notes = &hit;
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->source, ContentSource::text);
    EXPECT_EQ(notes->kind, AskKind::document);
    // The marks enclose the whole word found, "invoice", although only "invoi" was typed.
    EXPECT_TRUE(notes->snippet.contains(QString(snippetStart) + QStringLiteral("invoice") + QString(snippetEnd)))
        << notes->snippet.toStdString();
    for (const ContentHit& hit : results.inside) {
        if (hit.path.endsWith(QStringLiteral(".pptx"))) {
            EXPECT_EQ(hit.page, 3);
        }
        if (hit.path.endsWith(QStringLiteral(".mp4"))) {
            EXPECT_EQ(hit.at, 4000);
        }
    }
}

TEST_F(IndexSearchTest, ANameHitIsNotRepeatedInside) {
    // Three occurrences make this a strong content match too, yet the file must appear once, under
    // names.
    add(QStringLiteral("/h/invoice.txt"), now, {chunk(ContentSource::text, QStringLiteral("invoice invoice invoice"))});
    add(QStringLiteral("/h/other.txt"), now, {chunk(ContentSource::text, QStringLiteral("one invoice"))});
    const ContentResults results = search(QStringLiteral("invoice"));
    EXPECT_EQ(paths(results.names), QStringList{"/h/invoice.txt"});
    EXPECT_EQ(paths(results.inside), QStringList{"/h/other.txt"});
}

TEST_F(IndexSearchTest, NamesWhereTheWordStartsAWordComeFirst) {
    // The newest file comes last: "report" starts a word in report-2 and, after the underscore, in
    // old_report, but not in myreport. Within the first group the newer one leads, 50 days against
    // 100.
    add(QStringLiteral("/h/myreport.txt"), now);
    add(QStringLiteral("/h/old_report.txt"), now.addDays(-100));
    add(QStringLiteral("/h/report-2.txt"), now.addDays(-50));
    EXPECT_EQ(paths(search(QStringLiteral("report")).names),
              (QStringList{"/h/report-2.txt", "/h/old_report.txt", "/h/myreport.txt"}));
}

TEST_F(IndexSearchTest, SingleLettersSearchNamesOnlyButSingleDigitsAreSearched) {
    add(QStringLiteral("/h/x-ray.png"), now);
    // This text holds "x" as a whole word, so its absence from the results shows that content was
    // not searched for a single letter.
    add(QStringLiteral("/h/letters.md"), now, {chunk(ContentSource::text, QStringLiteral("x marks the spot"))});
    ContentResults results = search(QStringLiteral("x"));
    EXPECT_EQ(paths(results.names), QStringList{"/h/x-ray.png"});
    EXPECT_TRUE(results.inside.isEmpty());

    add(QStringLiteral("/h/summary.txt"), now, {chunk(ContentSource::text, QStringLiteral("report 1 was late"))});
    add(QStringLiteral("/h/summary2.txt"), now, {chunk(ContentSource::text, QStringLiteral("report 2 was late"))});
    // The underscore splits the query into "report" and "1". Both summaries contain "report", so
    // if the digit were dropped both would be found.
    results = search(QStringLiteral("report_1"));
    EXPECT_EQ(paths(results.inside), QStringList{"/h/summary.txt"});
}

TEST_F(IndexSearchTest, WithinMatchesOnlyItsFolderEvenWithAnUnderscore) {
    // In a LIKE pattern an underscore stands for any one character, so unescaped it would let
    // myXdocs in. my_docs2 begins with the same letters, so the match must also stop at the
    // folder's end.
    add(QStringLiteral("/h/my_docs/a.txt"), now, {chunk(ContentSource::text, QStringLiteral("budget"))});
    add(QStringLiteral("/h/myXdocs/b.txt"), now, {chunk(ContentSource::text, QStringLiteral("budget"))});
    add(QStringLiteral("/h/my_docs2/c.txt"), now, {chunk(ContentSource::text, QStringLiteral("budget"))});
    EXPECT_EQ(paths(search(QStringLiteral("budget"), 20, {QStringLiteral("/h/my_docs")}).inside),
              QStringList{"/h/my_docs/a.txt"});
}

TEST_F(IndexSearchTest, SpokenWordsMeetByTheirFoldedSpelling) {
    // The transcript is stored in folded form, and the query says "bohot" where the speaker said
    // "bahut". They can meet only if the query's words are folded in the same way.
    add(QStringLiteral("/h/memo.m4a"), now,
        {chunk(ContentSource::speech, AskRoman::folded(QStringLiteral("ye bahut zaroori baat hai")), 1000)});
    const ContentResults results = search(QStringLiteral("bohot zaroori"));
    ASSERT_EQ(paths(results.inside), QStringList{"/h/memo.m4a"});
    EXPECT_EQ(results.inside.first().source, ContentSource::speech);
    EXPECT_EQ(results.inside.first().at, 1000);
}

TEST_F(IndexSearchTest, ATranscriptMissingOneOfThreeWordsIsStillFound) {
    // "meeting" and "landlord" are in the transcript and "rent" is not, so two of three words are
    // enough for speech.
    add(QStringLiteral("/h/call.m4a"), now,
        {chunk(ContentSource::speech, AskRoman::folded(QStringLiteral("meeting with the landlord tomorrow")))});
    EXPECT_EQ(paths(search(QStringLiteral("landlord meeting rent")).inside), QStringList{"/h/call.m4a"});
    // Of two words one is not enough.
    EXPECT_TRUE(search(QStringLiteral("landlord rent")).inside.isEmpty());
}

TEST_F(IndexSearchTest, UrduAndHindiWordsFindPhotosByTheirLabels) {
    // The labels are English, so the Urdu and Hindi words below match only through their meaning,
    // in Roman letters as well as in Devanagari.
    add(QStringLiteral("/h/street.jpg"), now, {chunk(ContentSource::label, QStringLiteral("road car tree"))});
    add(QStringLiteral("/h/sea.jpg"), now, {chunk(ContentSource::label, QStringLiteral("beach sea"))});
    EXPECT_EQ(paths(search(QStringLiteral("gaari")).inside), QStringList{"/h/street.jpg"});
    EXPECT_EQ(paths(search(QString::fromUtf8("गाड़ी")).inside), QStringList{"/h/street.jpg"});
    EXPECT_EQ(paths(search(QStringLiteral("samundar")).inside), QStringList{"/h/sea.jpg"});
    EXPECT_EQ(search(QStringLiteral("samundar")).inside.first().source, ContentSource::label);
}

TEST_F(IndexSearchTest, MergesTextSpeechAndLabelsRankByRankUpToTheLimit) {
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("/h/t%1.txt").arg(i), now, {chunk(ContentSource::text, QStringLiteral("car repair"))});
    add(QStringLiteral("/h/p.jpg"), now, {chunk(ContentSource::label, QStringLiteral("car vehicle"))});
    // "gari" stands in none of the texts. It reaches the photo through the label "car", while the
    // three text files are not matched by that translation.
    const ContentResults results = search(QStringLiteral("gari"), 2);
    ASSERT_EQ(results.inside.size(), 1);
    EXPECT_EQ(results.inside.first().path, QStringLiteral("/h/p.jpg"));
    // "car" itself matches all four files, so the limit caps the merged list and not each source
    // separately.
    EXPECT_EQ(search(QStringLiteral("car"), 2).inside.size(), 2);
}

TEST_F(IndexSearchTest, AMalformedQueryCannotChangeTheStatement) {
    add(QStringLiteral("/h/a.txt"), now, {chunk(ContentSource::text, QStringLiteral("quote \"inside\" text"))});
    // An open quote, full-text operators and a piece of SQL in one query: they must arrive as
    // plain words to look for.
    EXPECT_NO_THROW(search(QStringLiteral("\"inside OR x) NOT ' ; drop table files")));
    // The count can be read and is still 1, so the table was not dropped.
    EXPECT_EQ(index.stats().files, 1);
    EXPECT_EQ(paths(search(QStringLiteral("\"inside\"")).inside), QStringList{"/h/a.txt"});
}

} // namespace content_index_search_test
} // namespace parvolan
