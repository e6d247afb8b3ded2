/*
 * Checks the form in which search results are handed to another device: a map that goes through
 * JSON and is turned back into results. On the way out a caller's functions rewrite the paths and
 * decide which hits may be shown. On the way in one bad hit makes the whole conversion fail.
 */
#include "app/services/content_search/content_results.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace parvolan {
namespace content_results_test {

// A hit with a page and no position, so one optional field is filled and the other stays empty.
ContentHit hit(const QString& path, qint64 mtime) {
    ContentHit made;
    made.path = path;
    made.kind = AskKind::pdf;
    made.size = 1234;
    made.mtime = QDateTime::fromMSecsSinceEpoch(mtime);
    made.source = ContentSource::page;
    made.snippet = QString(snippetStart) + QStringLiteral("tax") + QString(snippetEnd) + QStringLiteral(" return…");
    made.page = 2;
    return made;
}

// Goes through real JSON text, where numbers lose their integer type, so the way back must cope
// with that.
QVariantMap viaJson(const QVariantMap& map) {
    return QJsonDocument::fromJson(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson()).object().toVariantMap();
}

TEST(ContentResults, SharedFormTravelsThroughJsonAndBack) {
    // The first time needs more than 32 bits, and the second lies one millisecond before 1970.
    ContentResults results{{hit(QStringLiteral("/home/u/a.pdf"), 1'700'000'000'123)}, {hit(QStringLiteral("/home/u/b.pdf"), -1)}};
    const QVariantMap shared = viaJson(results.toShared(
        [](const QString& path) { return path.mid(QStringLiteral("/home/u/").size()); }, [](const QString&) { return true; }));
    const QVariantMap inside = shared.value(QStringLiteral("inside")).toList().first().toMap();
    EXPECT_EQ(inside.value(QStringLiteral("mtime")).toLongLong(), -1) << "just before 1970 stays negative";
    EXPECT_EQ(inside.value(QStringLiteral("path")).toString(), QStringLiteral("b.pdf"));
    EXPECT_EQ(inside.value(QStringLiteral("kind")).toInt(), 4);
    EXPECT_EQ(inside.value(QStringLiteral("source")).toInt(), 2);
    // An empty position is still sent, as null, and counts among the eight keys below.
    EXPECT_TRUE(inside.value(QStringLiteral("at")).isNull());
    EXPECT_EQ(inside.keys().size(), 8);

    const auto back = ContentResults::fromShared(shared);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->names.first().path, QStringLiteral("a.pdf"));
    EXPECT_EQ(back->names.first().mtime.toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_EQ(back->inside.first().page, 2);
    EXPECT_EQ(back->inside.first().at, std::nullopt);
    EXPECT_EQ(back->inside.first().snippet, results.inside.first().snippet);
}

TEST(ContentResults, HitsTheReceiverMayNotSeeAreLeftOut) {
    ContentResults results{{hit(QStringLiteral("/a"), 1)}, {hit(QStringLiteral("/b"), 2)}};
    const QVariantMap shared = results.toShared([](const QString& p) { return p; }, [](const QString&) { return false; });
    EXPECT_TRUE(shared.value(QStringLiteral("names")).toList().isEmpty());
    EXPECT_TRUE(shared.value(QStringLiteral("inside")).toList().isEmpty());
}

TEST(ContentResults, MalformedHitsFailTheWholeConversion) {
    const QVariantMap good = hit(QStringLiteral("/a"), 1).toMap();
    // Takes a valid hit and spoils one field, so a failure can only come from that field.
    const auto with = [&good](const char* key, const QVariant& value) {
        QVariantMap bad = good;
        bad.insert(QString::fromLatin1(key), value);
        return QVariantMap{{QStringLiteral("names"), QVariantList{bad}}};
    };
    // Numbers outside the known kinds and sources are refused instead of being turned into some
    // default.
    EXPECT_FALSE(ContentResults::fromShared(with("kind", 8)));
    EXPECT_FALSE(ContentResults::fromShared(with("source", 6)));
    EXPECT_FALSE(ContentResults::fromShared(with("kind", -1)));
    EXPECT_FALSE(ContentResults::fromShared(with("path", 5)));
    // Types are strict: a number written as text is not converted, and below a position with a
    // fraction is not rounded.
    EXPECT_FALSE(ContentResults::fromShared(with("size", QStringLiteral("12"))));
    EXPECT_FALSE(ContentResults::fromShared(with("at", 1.5)));
    // An entry that is not a map at all fails in the same way.
    EXPECT_FALSE(ContentResults::fromShared({{QStringLiteral("names"), QVariantList{QStringLiteral("x")}}}));
    // A missing list is an empty one.
    const auto onlyNames = ContentResults::fromShared({{QStringLiteral("names"), QVariantList{good}}});
    ASSERT_TRUE(onlyNames);
    EXPECT_TRUE(onlyNames->inside.isEmpty());
    EXPECT_EQ(onlyNames->names.size(), 1);
}

} // namespace content_results_test
} // namespace parvolan
