/*
 * Checks the plain values of the space feature without touching the disk: sums over findings, the
 * used ratio, the folders a plan keeps, the wording helpers, and the JSON maps in which findings
 * and storage figures travel between devices. The small builders at and item give fixed UTC times,
 * so whole items and findings can be compared with ==. The wire tests check writing and reading
 * apart first and then chain the two in a round trip.
 */
#include "app/services/space/space_records.h"
#include "app/services/space/space_remote.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace space_records_test {

QDateTime at(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

SpaceItem item(QString path, qint64 size, bool picked = false) {
    SpaceItem made;
    made.path = std::move(path);
    made.size = size;
    // The time ends in 123 milliseconds, so a conversion that cut it to whole seconds would show
    // in the JSON comparisons.
    made.modified = at(1'600'000'000'123);
    made.picked = picked;
    return made;
}

TEST(SpaceRecords, BytesPickedBytesAndWithout) {
    // The stated total of 5000 takes precedence over the items, which sum to 3000.
    const SpaceFinding remoteCache{SpaceKind::velkCache, {item("/a", 1000), item("/b", 2000)}, 5000, {}};
    EXPECT_EQ(remoteCache.bytes(), 5000);
    // Once an item is taken out the stated total no longer holds: bytes() gives 0, not the 2000 of
    // the item still listed.
    EXPECT_EQ(remoteCache.without({"/a"}).bytes(), 0);
    EXPECT_EQ(remoteCache.without({"/a"}).items, QList<SpaceItem>{item("/b", 2000)});

    // Kinds cleaned as a whole count whole, picked or not; the others count their picked items.
    const SpaceFinding trash{SpaceKind::trash, {item("/t", 700, false)}, std::nullopt, {}};
    EXPECT_EQ(trash.pickedBytes(), 700);
    const SpaceFinding big{SpaceKind::bigFiles, {item("/x", 10, true), item("/y", 20, false)}, std::nullopt, {}};
    EXPECT_EQ(big.pickedBytes(), 10);
    // A finding without a stated total stays without one and goes on summing its items, so 20
    // bytes remain.
    EXPECT_EQ(big.without({"/x"}).total, std::nullopt);
    EXPECT_EQ(big.without({"/x"}).bytes(), 20);
}

TEST(SpaceRecords, UsedRatioStaysWithinZeroAndOne) {
    // A total of zero or less gives 0 and avoids the division. More free than total would be (100
    // - 200) / 100 = -1 and is raised to 0, while free space of -10 would be 1.1 and is lowered to
    // 1.
    const struct {
        qint64 total, free;
        double ratio;
    } cases[] = {{0, 0, 0}, {-5, 1, 0}, {100, 200, 0}, {100, 25, 0.75}, {100, -10, 1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ((SpaceStorage{c.total, c.free}.usedRatio()), c.ratio) << c.total << " " << c.free;
}

TEST(SpaceRecords, KeepHoldsTheRootDownloadsOwnCachesAndMainFolders) {
    // The root and the cache are given with a trailing slash and expected without one. The set
    // compares whole strings, so an entry with its slash left on would not match.
    const SpacePlan plan{false, "/home/ada/", "/home/ada/Downloads", at(0), {"/home/ada/.cache/parvolan/"}};
    const QSet<QString> keep = plan.keep();
    for (const char* path : {"/home/ada", "/home/ada/Downloads", "/home/ada/.cache/parvolan", "/home/ada/Pictures",
                             "/home/ada/Library/Caches", "/home/ada/Android/media"})
        EXPECT_TRUE(keep.contains(QString::fromLatin1(path))) << path;
    // Only the main folders themselves are kept; what lies below them may be cleaned.
    EXPECT_FALSE(keep.contains(QStringLiteral("/home/ada/Pictures/2020")));
}

TEST(SpaceWords, RecognisesRequestsToFreeUpSpace) {
    // Case does not matter, but word boundaries do: "junkyard" and "freedom" do not match on their
    // beginnings. "storage" alone is not enough either, as "cleanup storage" shows, and "my mac
    // full" matches while "Mac is full" does not.
    const struct {
        QString text;
        bool wants;
    } cases[] = {
        {"Clean up storage", true},
        {"FREE UP some room", true},
        {"no space left", true},
        {"my mac full", true},
        {"jagah khali karo", true},
        {QString::fromUtf8("فون میں جگہ خالی کرو"), true},
        {QString::fromUtf8("اسٹوریج"), true},
        {QString::fromUtf8("जगह खाली करो"), true},
        {QString::fromUtf8("स्टोरेज भरा"), true},
        {"Clean up my Mac", false},
        {"Mac is full", false},
        {"cleanup storage", false},
        {"junkyard", false},
        {"clean the kitchen", false},
        {"freedom", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceWords::wants(c.text), c.wants) << c.text.toStdString();
}

TEST(SpaceWords, AgeWording) {
    // The reference lies 1200 days after the epoch, so even 730 days back is a positive time. The
    // LL suffix keeps the product from overflowing an int.
    const QDateTime now = at(400LL * 86'400'000 * 3);
    const auto daysAgo = [&](double days) { return now.addMSecs(static_cast<qint64>(-days * 86'400'000)); };
    // Fractions of a day are dropped: 0.9 is still today and 1.5 is yesterday. Months are 30 days
    // and years 365, so 59 days make 59 / 30 = 1 month, and 364 days are still 12 months, one day
    // short of a year. A time in the future reads as today.
    const struct {
        QDateTime when;
        const char* text;
    } cases[] = {
        {now.addDays(3), "today"}, {daysAgo(0.9), "today"},         {daysAgo(1.5), "yesterday"},
        {daysAgo(29), "29 days ago"}, {daysAgo(30), "1 month ago"}, {daysAgo(59), "1 month ago"},
        {daysAgo(60), "2 months ago"}, {daysAgo(364), "12 months ago"}, {daysAgo(365), "1 year ago"},
        {daysAgo(729), "1 year ago"}, {daysAgo(730), "2 years ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spaceAge(c.when, now), QString::fromLatin1(c.text)) << c.text;
}

TEST(SpaceRecords, AppFromAHostAnswer) {
    // An answer that is not a map, or a map without a package, gives no app at all.
    EXPECT_FALSE(SpaceApp::fromMap(QVariant(QStringLiteral("x"))));
    EXPECT_FALSE(SpaceApp::fromMap(QVariantMap{{"name", "Maps"}}));
    // The package alone is enough: it also serves as the name, the size falls back to 0, and a
    // lastUsed of 0 means no known time, not 1970.
    const std::optional<SpaceApp> bare = SpaceApp::fromMap(QVariantMap{{"package", "com.maps"}, {"lastUsed", 0}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, QStringLiteral("com.maps"));
    EXPECT_EQ(bare->bytes, 0);
    EXPECT_FALSE(bare->lastUsed);
    const std::optional<SpaceApp> full =
        SpaceApp::fromMap(QVariantMap{{"package", "com.maps"}, {"name", "Maps"}, {"bytes", 42}, {"lastUsed", 5000}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, QStringLiteral("Maps"));
    EXPECT_EQ(full->bytes, 42);
    EXPECT_EQ(full->lastUsed, at(5000));
}

// --- the maps that travel between devices ------------------------------------------------

QJsonObject parsed(const char* json) {
    // Text that fails to parse gives an empty object, so a typo in one of the literals appears as
    // missing keys and not as a parse error.
    return QJsonDocument::fromJson(json).object();
}

TEST(SpaceWire, ItemsTravelRelativeToTheHomeFolderWithOptionalKeysOnlyWhenSet) {
    SpaceItem folder = item("/home/ada/Downloads/old", 4096, true);
    folder.folder = true;
    folder.group = 2;
    folder.label = QStringLiteral("Old");
    folder.note = QStringLiteral("Kept");
    // The home prefix is cut but its following slash stays, so "/home/ada/a.zip" travels as
    // "/a.zip". In the plain items folder and picked are false and are therefore left out, not
    // written as false.
    const struct {
        SpaceItem item;
        QJsonObject map;
    } cases[] = {
        {item("/home/ada/a.zip", 10), parsed(R"({"path":"/a.zip","size":10,"modified":1600000000123})")},
        {folder, parsed(R"({"path":"/Downloads/old","size":4096,"modified":1600000000123,"folder":true,
                            "picked":true,"group":2,"label":"Old","note":"Kept"})")},
        // Outside the home folder the path travels whole; a look-alike prefix is outside.
        {item("/tmp/parvolan/x", 1), parsed(R"({"path":"/tmp/parvolan/x","size":1,"modified":1600000000123})")},
        {item("/home/adam/x", 1), parsed(R"({"path":"/home/adam/x","size":1,"modified":1600000000123})")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceRemote::itemToJson(c.item, QStringLiteral("/home/ada")), c.map) << c.item.path.toStdString();
}

TEST(SpaceWire, FindingsReadBackFromMaps) {
    // An unknown kind, a kind that is not read from maps, and items that are no list each reject
    // the whole finding. Smaller faults cost only their own part: the entry 7 and the one without
    // a path are dropped, "picked":"yes" counts as false because it is no boolean, a missing time
    // becomes 0, and a group key that is no number is ignored.
    const struct {
        const char* json;
        std::optional<SpaceFinding> finding;
    } cases[] = {
        {R"({"kind":"nope","items":[]})", std::nullopt},
        {R"({"kind":"appCaches","items":[]})", std::nullopt},
        {R"({"kind":"bigFiles","items":{}})", std::nullopt},
        // Only the kinds cleaned as a whole keep their byte count; others sum their items.
        {R"({"kind":"velkCache","bytes":5000,"items":[{"path":"/c","size":3000,"folder":true,"picked":true}]})",
         SpaceFinding{SpaceKind::velkCache,
                      {SpaceItem{"/c", 3000, at(0), true, true, std::nullopt, std::nullopt, std::nullopt}}, 5000, {}}},
        {R"({"kind":"installers","bytes":5000,"items":[{"path":"/a.deb","size":3000,"picked":"yes"},7,{"size":1}]})",
         SpaceFinding{SpaceKind::installers,
                      {SpaceItem{"/a.deb", 3000, at(0), false, false, std::nullopt, std::nullopt, std::nullopt}},
                      std::nullopt, {}}},
        {R"({"kind":"whatsapp","groups":{"0":"Seen statuses","x":"no"},
             "items":[{"path":"/s","size":1,"modified":20,"group":0,"label":"L","note":"N"}]})",
         SpaceFinding{SpaceKind::whatsapp, {SpaceItem{"/s", 1, at(20), false, false, 0, QString("L"), QString("N")}},
                      std::nullopt, {{0, QStringLiteral("Seen statuses")}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceRemote::findingFromJson(parsed(c.json)), c.finding) << c.json;
}

TEST(SpaceWire, AFindingSurvivesTheRoundTrip) {
    SpaceItem kept = item("/home/ada/Pictures/a.jpg", 5, false);
    kept.group = 0;
    kept.note = QStringLiteral("Kept");
    const SpaceFinding finding{SpaceKind::whatsapp, {kept, item("/home/ada/b.jpg", 5, true)}, std::nullopt,
                               {{0, "Seen statuses"}, {1, "Sent by you"}}};
    // An empty home folder leaves the paths whole. Reading takes no home folder and so could not
    // put a cut prefix back.
    const QJsonObject map = SpaceRemote::findingToJson(finding, QString());
    // The sum 5 + 5 is written although the finding states no total, and it is ignored on reading
    // for this kind; otherwise the comparison below would fail.
    EXPECT_EQ(map.value("bytes").toInteger(), 10);
    EXPECT_EQ(SpaceRemote::findingFromJson(map), finding);
}

TEST(SpaceWire, StorageFigures) {
    EXPECT_EQ(SpaceRemote::storageToJson(std::nullopt), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(SpaceRemote::storageFromJson(SpaceRemote::storageToJson(SpaceStorage{100, 40})), (SpaceStorage{100, 40}));
    // A total of 0 is as good as no answer, while a missing free figure is read as 0.
    EXPECT_FALSE(SpaceRemote::storageFromJson(parsed(R"({"total":0,"free":4})")));
    EXPECT_FALSE(SpaceRemote::storageFromJson(QJsonValue(3)));
    EXPECT_EQ(SpaceRemote::storageFromJson(parsed(R"({"total":9})")), (SpaceStorage{9, 0}));
}

} // namespace space_records_test
} // namespace parvolan
