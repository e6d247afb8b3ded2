/*
 * Runs SpaceDuplicates::find on real files filed by size and checks which of them form groups,
 * which copy is kept and how much of the reading budget is left. The candidate helper writes each
 * file and adds it to the shared bySize map, so a test first files its candidates, then changes
 * the disk if it wants to, and only then calls find.
 */
#include "app/services/space/space_duplicates.h"

#include "tests/support/test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace space_duplicates_test {

constexpr qint64 kMiB = 1'048'576;

class SpaceDuplicatesTest : public ::testing::Test {
protected:
    // Writes the file and files it as a candidate, as the walk does.
    void candidate(const QString& relative, const QByteArray& content, qint64 modifiedMs = 0) {
        // The modification time goes into the item only, not onto the disk, so the choice between
        // copies rests on the recorded time. The map key is the content's own size, which puts
        // files of equal length into one class.
        const QString path = dir.path() + QLatin1Char('/') + relative;
        ASSERT_TRUE(test::writeFile(path, content));
        SpaceItem item;
        item.path = path;
        item.size = content.size();
        item.modified = QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC);
        bySize[item.size].append(item);
    }
    QString path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }

    QTemporaryDir dir;
    QMap<qint64, QList<SpaceItem>> bySize;
};

TEST_F(SpaceDuplicatesTest, KeepsTheCopyInTheBetterPlaceAndPicksTheRest) {
    // The Downloads copy is older (1000 against 2000) and still loses to the one in Pictures, so
    // place is weighed before age. The two Desktop files tie on place, and the smaller time wins
    // although that file was filed second.
    const QByteArray photo = test::pattern(5 * kMiB);
    candidate("Downloads/photo.jpg", photo, 1000);
    candidate("Pictures/photo.jpg", photo, 2000);
    candidate("Desktop/2021.txt", QByteArray(kMiB, 'a'), 1'609'459'200'000);
    candidate("Desktop/2019.txt", QByteArray(kMiB, 'a'), 1'546'300'800'000);
    const SpaceFinding found = SpaceDuplicates().find(bySize);
    ASSERT_EQ(found.items.size(), 4);
    // Larger sizes first; within a group the kept copy first.
    EXPECT_EQ(found.items[0].path, path("Pictures/photo.jpg"));
    EXPECT_EQ(found.items[0].note, QStringLiteral("Kept"));
    EXPECT_FALSE(found.items[0].picked);
    EXPECT_EQ(found.items[1].path, path("Downloads/photo.jpg"));
    EXPECT_TRUE(found.items[1].picked);
    EXPECT_EQ(found.items[1].note, std::nullopt);
    EXPECT_EQ(found.items[0].group, 0);
    EXPECT_EQ(found.items[1].group, 0);
    // Same place: the older copy stays.
    EXPECT_EQ(found.items[2].path, path("Desktop/2019.txt"));
    EXPECT_EQ(found.items[2].group, 1);
    EXPECT_EQ(found.items[3].group, 1);
    // Duplicate groups carry numbers only; no titles are given for them.
    EXPECT_TRUE(found.groups.isEmpty());
}

TEST_F(SpaceDuplicatesTest, SameSizeAndSameEndsButADifferentMiddleIsNoCopy) {
    QByteArray a = test::pattern(3 * kMiB);
    QByteArray b = a;
    QByteArray c = a;
    // In a file of 3 MiB the offsets 1 MiB and 2 MiB lie far from both ends, so comparing size,
    // beginning and end alone would call these three equal.
    b[kMiB] = char(b[kMiB] ^ 1);
    c[2 * kMiB] = char(c[2 * kMiB] ^ 1);
    candidate("a.bin", a);
    candidate("b.bin", b);
    candidate("c.bin", c);
    SpaceDuplicates finder(100 * kMiB);
    EXPECT_TRUE(finder.find(bySize).items.isEmpty());
    // All three were read whole to tell them apart.
    EXPECT_EQ(finder.budget(), 100 * kMiB - 9 * kMiB);
}

TEST_F(SpaceDuplicatesTest, AClassOverTheBudgetIsSkippedWholeAndSmallerOnesStillCompared) {
    const QByteArray big = test::pattern(4 * kMiB);
    // Three files of 4 MiB need 12 MiB, more than the budget of 10. Two of them would fit, but the
    // class is not compared in part and costs nothing.
    for (const char* name : {"b1", "b2", "b3"})
        candidate(QString::fromLatin1(name), big);
    const QByteArray small = test::pattern(2 * kMiB);
    candidate("s1", small);
    candidate("s2", small);
    SpaceDuplicates finder(10 * kMiB);
    const SpaceFinding found = finder.find(bySize);
    ASSERT_EQ(found.items.size(), 2);
    EXPECT_EQ(found.items[0].size, 2 * kMiB);
    // The skipped class uses up no group number. The two small files cost 2 x 2 MiB, which leaves
    // 6 of the 10 MiB.
    EXPECT_EQ(found.items[0].group, 0);
    EXPECT_EQ(finder.budget(), 6 * kMiB);
}

TEST_F(SpaceDuplicatesTest, UnreadableAndVanishedFilesDropOut) {
    const QByteArray content = test::pattern(kMiB);
    candidate("one", content);
    candidate("two", content);
    candidate("gone", content);
    // Removed after it was filed, so the map still lists a file that is no longer on disk.
    ASSERT_TRUE(QFile::remove(path("gone")));
    // A link put in a copy's place is not read through.
    candidate("three", content);
    ASSERT_TRUE(QFile::remove(path("three")));
    // The link leads to the very same content, so reading through it would make "three" a third
    // copy.
    ASSERT_TRUE(QFile::link(path("one"), path("three")));
    const SpaceFinding found = SpaceDuplicates().find(bySize);
    QStringList paths;
    for (const SpaceItem& item : found.items)
        paths.append(item.path);
    EXPECT_EQ(paths, (QStringList{path("one"), path("two")}));
}

TEST(SpaceDuplicatesPlace, RanksPlaces) {
    // A lower rank is a better place to keep a copy, as the Pictures and Downloads pair in the
    // first test shows. A Sent folder below Documents does not change the rank of Documents.
    const struct {
        const char* path;
        int rank;
    } cases[] = {
        {"/home/a/DCIM/x.jpg", 0},       {"/home/a/Pictures/x.jpg", 0},  {"/home/a/Documents/x", 1},
        {"/home/a/Desktop/x", 1},        {"/home/a/Music/x", 2},          {"/home/a/Downloads/x", 3},
        {"/home/a/WhatsApp/Media/x", 3}, {"/home/a/Documents/Sent/x", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceDuplicates::placeRank(QString::fromLatin1(c.path)), c.rank) << c.path;
}

} // namespace space_duplicates_test
} // namespace parvolan
