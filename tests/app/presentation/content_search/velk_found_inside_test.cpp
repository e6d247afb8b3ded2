/*
 * Checks how a typed query turns into the rows of a "found inside" block. The text helpers are
 * called directly, with marked snippets and hits built here. The live object is then given its
 * answers in three ways: by a search function set on it, by the remote search of a scoped context,
 * and by a real index service over a temporary folder. Searches answer later, so these tests keep
 * the event loop running with runUntil until the rows arrive or a fixed wait is over.
 */
#include "app/presentation/content_search/content_search_context.h"
#include "app/presentation/content_search/velk_found_inside.h"

#include "app/services/content_search/ask_service.h"
#include "tests/app/services/content_search/index_fixture.h"
#include "tests/support/test_env.h"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace parvolan {
namespace velk_found_inside_test {

// Builds a hit whose snippet has one marked word, "tax", followed by a plain one. Time and page
// stay unset unless a test fills them in.
ContentHit hit(const QString& path, ContentSource source = ContentSource::text) {
    ContentHit made;
    made.path = path;
    made.source = source;
    made.snippet = QString(snippetStart) + QStringLiteral("tax") + QString(snippetEnd) + QStringLiteral(" return");
    return made;
}

// Picks the bold or the plain words out of the row data and keeps their order, so each kind can be
// compared as a simple list.
QStringList wordsOf(const QVariantList& words, bool bold) {
    QStringList out;
    for (const QVariant& word : words)
        if (word.toMap().value(QStringLiteral("bold")).toBool() == bold)
            out.append(word.toMap().value(QStringLiteral("text")).toString());
    return out;
}

// Whitespace only separates words, line breaks and double blanks included. One marked stretch can
// hold several words: "Friday next" gives two bold entries, while the ellipsis right after its end
// mark becomes a plain entry of its own.
TEST(VelkFoundInside, SnippetWordsFollowTheMarks) {
    const QString s = QString(snippetStart), e = QString(snippetEnd);
    QVariantList words = VelkFoundInside::snippetWords(QStringLiteral("…pay the  ") + s + QStringLiteral("invoice") + e +
                                                       QStringLiteral("\n by ") + s + QStringLiteral("Friday next") + e + QStringLiteral("…"));
    EXPECT_EQ(wordsOf(words, true), (QStringList{"invoice", "Friday", "next"}));
    EXPECT_EQ(wordsOf(words, false), (QStringList{"…pay", "the", "by", "…"}));
    // A start without its end makes the rest bold; a stray end only ends bold text.
    words = VelkFoundInside::snippetWords(e + QStringLiteral("plain ") + s + QStringLiteral("all the rest"));
    EXPECT_EQ(wordsOf(words, false), QStringList{"plain"});
    EXPECT_EQ(wordsOf(words, true), (QStringList{"all", "the", "rest"}));
    EXPECT_TRUE(VelkFoundInside::snippetWords(QStringLiteral("  ")).isEmpty());
}

TEST(VelkFoundInside, WhyChipTexts) {
    // Empty braces leave the time or the page unset, which must give the shorter text rather than
    // a zero.
    const auto with = [](ContentSource source, std::optional<qint64> at, std::optional<int> page) {
        ContentHit made = hit(QStringLiteral("/a"), source);
        made.at = at;
        made.page = page;
        return VelkFoundInside::why(made);
    };
    EXPECT_EQ(with(ContentSource::name, {}, {}), QStringLiteral("Name"));
    EXPECT_EQ(with(ContentSource::text, {}, {}), QStringLiteral("Text"));
    EXPECT_EQ(with(ContentSource::page, {}, 3), QStringLiteral("Page 3"));
    EXPECT_EQ(with(ContentSource::page, {}, {}), QStringLiteral("Page"));
    EXPECT_EQ(with(ContentSource::ocr, 4000, {}), QStringLiteral("Words at 0:04"));
    EXPECT_EQ(with(ContentSource::ocr, {}, {}), QStringLiteral("Words in it"));
    // Times are in milliseconds: 65,000 is 65 seconds, shown as 1:05. Seconds keep two digits, as
    // 4,000 shows with 0:04.
    EXPECT_EQ(with(ContentSource::label, 65'000, {}), QStringLiteral("Shows at 1:05"));
    EXPECT_EQ(with(ContentSource::label, {}, {}), QStringLiteral("Shows"));
    // 3,729,000 ms is 3,729 seconds, that is 3,600 + 2 × 60 + 9. From one hour on there is an hour
    // field and the minutes take two digits too.
    EXPECT_EQ(with(ContentSource::speech, 3'729'000, {}), QStringLiteral("Said at 1:02:09"));
    EXPECT_EQ(with(ContentSource::speech, {}, {}), QStringLiteral("Said"));
    EXPECT_EQ(VelkFoundInside::count(12345), QStringLiteral("12,345"));
    EXPECT_EQ(VelkFoundInside::count(999), QStringLiteral("999"));
    EXPECT_EQ(VelkFoundInside::count(1'000'000), QStringLiteral("1,000,000"));
}

TEST(VelkFoundInside, TypingSearchesOncePerPauseAndShowsOnlyTheNewestAnswer) {
    VelkFoundInside inside;
    QStringList asked;
    inside.setSearch([&asked](QString query) -> Task<ContentResults> {
        asked.append(query);
        ContentResults results;
        // Twenty hits exceed the limit of 15 rows, so the limit and the exclusion can be checked
        // on the same answer.
        for (int i = 0; i < 20; ++i)
            results.inside.append(hit(QStringLiteral("/h/%1-%2.txt").arg(query).arg(i)));
        co_return results;
    });
    // The event loop does not run between these three calls, so they fall into one pause. Only the
    // last text is asked for, without its outer blanks.
    inside.setQuery(QStringLiteral("a"));
    inside.setQuery(QStringLiteral("ab"));
    inside.setQuery(QStringLiteral(" abc "));
    ASSERT_TRUE(test::runUntil([&] { return !inside.hits().isEmpty(); }));
    EXPECT_EQ(asked, QStringList{"abc"});
    // Never more than 15 rows, and never a path the page lists already.
    inside.setExclude({QStringLiteral("/h/abc-0.txt")});
    // Exclusion comes before the limit: 20 hits less one are 19, of which 15 show. Cutting first
    // would leave only 14.
    EXPECT_EQ(inside.hits().size(), 15);
    EXPECT_EQ(inside.paths().first(), QStringLiteral("/h/abc-1.txt"));
    EXPECT_EQ(inside.hits().first().toMap().value(QStringLiteral("why")).toString(), QStringLiteral("Text"));
    // A search of another device shows no reading progress of this one.
    EXPECT_EQ(inside.status(), QString());

    // An empty query clears the rows and hides the block. The rows are waited for, since they need
    // not go at once.
    inside.setQuery(QStringLiteral(""));
    ASSERT_TRUE(test::runUntil([&] { return inside.hits().isEmpty(); }));
    EXPECT_FALSE(inside.shown());
}

TEST(VelkFoundInside, ALateAnswerOfAnOlderQueryIsDropped) {
    VelkFoundInside inside;
    inside.setSearch([](QString query) -> Task<ContentResults> {
        // Only the old query is slow. Its answer comes 400 ms after it is asked, when the new one
        // has already been typed.
        if (query == QStringLiteral("old")) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(400);
            co_await qCoro(wait).waitForTimeout();
        }
        co_return ContentResults{{}, {hit(QStringLiteral("/h/") + query)}};
    });
    inside.setQuery(QStringLiteral("old"));
    // A condition that never holds makes this a plain wait with the event loop running, so the old
    // query gets its own pause before the next text replaces it.
    test::runUntil([] { return false; }, 150);
    inside.setQuery(QStringLiteral("new"));
    ASSERT_TRUE(test::runUntil([&] { return !inside.paths().isEmpty(); }));
    // Waits longer than the 400 ms of the old search, so a late answer would have arrived and
    // replaced the rows by the time they are compared.
    test::runUntil([] { return false; }, 600);
    EXPECT_EQ(inside.paths(), QStringList{"/h/new"});
}

TEST(VelkFoundInside, AConnectedDevicesPageSearchesThatDevice) {
    QStringList asked;
    ContentSearchContext context;
    context.remoteSearch = [&asked](QString fingerprint, QString query) -> Task<ContentResults> {
        // Records device and query together, which shows that both reach the remote search
        // unchanged.
        asked.append(fingerprint + QLatin1Char(':') + query);
        co_return ContentResults{{}, {hit(QStringLiteral("/Documents/found.txt"))}};
    };
    // The scope is declared before the object that searches, so the context is still in place when
    // that object is destroyed.
    ContentSearchContextScope scope(std::move(context));
    VelkFoundInside inside;
    inside.setDevice(QStringLiteral("ab12"));
    inside.setQuery(QStringLiteral("tax"));
    ASSERT_TRUE(test::runUntil([&] { return !inside.paths().isEmpty(); }));
    EXPECT_EQ(asked, QStringList{"ab12:tax"});
    EXPECT_EQ(inside.paths(), QStringList{"/Documents/found.txt"});
    EXPECT_EQ(inside.status(), QString());
}

TEST(VelkFoundInside, WhatWasTypedBeforeTheIndexReadTheFileFindsItOnceRead) {
    using namespace std::chrono_literals;
    // Declared before the service and therefore removed after it, so the index and the watched
    // folder exist for the service's whole life.
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Documents"));
    QDir().mkpath(dir.filePath(QStringLiteral("ask")));
    AskService::Parts parts;
    parts.reader = [] { return std::make_unique<index_fixture::PlainTestReader>(); };
    parts.load = [] { return std::make_unique<index_fixture::TestLoad>(std::make_shared<index_fixture::SharedLoad>()); };
    parts.timings.eventQuiet = 150ms;
    // The parts are moved into the service here, so the reader, the load and the timing must be
    // set before this line.
    AskService service(std::move(parts));
    service.start({home}, dir.filePath(QStringLiteral("ask/index.db")));
    // The first walk must be over before the file is written. Otherwise the walk itself could find
    // it, and the test would not show that a later change is noticed.
    ASSERT_TRUE(test::runUntil([&] { return service.started() && !service.walking(); }, 15000));

    ContentSearchContext context;
    // The context holds a plain pointer. The scope and the searching object are declared after the
    // service, so they end before it does.
    context.ask = &service;
    ContentSearchContextScope scope(std::move(context));
    VelkFoundInside inside;
    // The last word is still being typed.
    inside.setQuery(QStringLiteral("quokka migra"));
    // Lets the query run against an index that has no files yet, so the rows that come later can
    // only be due to the index changing.
    test::runUntil([] { return false; }, 300);
    ASSERT_TRUE(inside.paths().isEmpty());

    const QString path = home + QStringLiteral("/Documents/field notes.txt");
    index_fixture::write(path, "the quokka migration season");
    // Waits on the index, however slowly it reads: no typing again.
    ASSERT_TRUE(test::runUntil([&] { return inside.paths() == QStringList{path}; }, 20000));
    // The same answer asked again leaves the rows as they are.
    int changes = 0;
    QObject::connect(&inside, &VelkFoundInside::hitsChanged, [&changes] { ++changes; });
    index_fixture::write(home + QStringLiteral("/Documents/other.txt"), "nothing of note");
    // Both counts must reach two, which shows that the second file was really read. Without this,
    // zero changes could just mean that nothing had happened yet.
    ASSERT_TRUE(test::runUntil([&] { return service.files() == 2 && service.readCount() == 2; }, 20000));
    // Twice the delay leaves time for the search that an index change sets off, so a count of zero
    // speaks for unchanged rows and not for a search still to come.
    test::runUntil([] { return false; }, 2 * VelkFoundInside::indexChangeDelay);
    EXPECT_EQ(changes, 0);
    const QVariantMap row = inside.hits().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("why")).toString(), QStringLiteral("Text"));
    // The query ended in "migra", yet the whole word "migration" is bold: the last word matches as
    // a beginning, and the mark covers the full word.
    EXPECT_EQ(wordsOf(row.value(QStringLiteral("words")).toList(), true), (QStringList{"quokka", "migration"}));

    // A removed file goes from what is shown.
    QFile::remove(path);
    EXPECT_TRUE(test::runUntil([&] { return inside.paths().isEmpty(); }, 20000));
}

} // namespace velk_found_inside_test
} // namespace parvolan
