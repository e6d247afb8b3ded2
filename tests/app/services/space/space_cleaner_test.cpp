/*
 * Runs SpaceCleaner::deleteSync on real files below a temporary directory and compares the three
 * parts of its answer: the refused paths with their reasons, the paths that are gone and the bytes
 * freed. Each test builds its files first, wraps their paths in items with a made-up size and
 * passes the fixture's plan together with the same fixed time. Files placed outside the home
 * folder act as witnesses: they must still hold their content after a run that met a link to them.
 * Age matters only when an own cache is emptied, so the test for that sets file times by hand
 * before cleaning.
 */
#include "app/services/space/space_cleaner.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {
namespace space_cleaner_test {

// A home folder with an own cache inside it and another one outside, cleaned at a fixed now.
class SpaceCleanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QTemporaryDir creates just its own root, so mkpath has to make the home folder as well,
        // here as the parent of Downloads. The assertions stop a test before it runs on a
        // half-built tree.
        ASSERT_TRUE(QDir().mkpath(path("Downloads")));
        ASSERT_TRUE(QDir().mkpath(cache));
        ASSERT_TRUE(QDir().mkpath(thumbs));
    }

    // Joins text without tidying it, so "../outside/precious" reaches the cleaner with its dots
    // still in place.
    QString path(const QString& relative) const { return home + QLatin1Char('/') + relative; }

    // The thumbs folder lies outside home; only its entry in the list of own caches lets items
    // below it be deleted.
    SpacePlan plan() const { return SpacePlan{false, home, path("Downloads"), now, {cache, thumbs}}; }

    // The size is just a number carried by the item and need not match the disk, which lets the
    // tests tell a recorded size from a measured one.
    static SpaceItem item(const QString& path, qint64 size = 100) {
        SpaceItem made;
        made.path = path;
        made.size = size;
        return made;
    }

    // Makes the entry (a link itself, not its target) `ageSeconds` old.
    void age(const QString& target, qint64 ageSeconds) {
        const qint64 when = now.toSecsSinceEpoch() - ageSeconds;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Members are initialised in the order they are declared, and the folder strings below are
    // built from dir.path(), so dir has to stay first.
    QTemporaryDir dir;
    QString home = dir.path() + QStringLiteral("/home");
    QString cache = home + QStringLiteral("/.cache/parvolan");
    QString thumbs = dir.path() + QStringLiteral("/run/peer-thumbs");
    QString outside = dir.path() + QStringLiteral("/outside");
    QDateTime now = QDateTime::currentDateTimeUtc();
};

TEST_F(SpaceCleanerTest, RefusesWhatLiesOutsideTheRootMainFoldersAndLinksOut) {
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/precious"), "keep"));
    ASSERT_TRUE(QFile::link(outside, path("Links")));
    // Each path is refused for a different cause. "../outside/precious" begins with the home
    // folder as text but resolves outside it, "Pictures/" is a main folder despite the trailing
    // slash and although it was not created, and "Links/precious" is inside home by name but
    // passes through a link that leaves it.
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {home, SpaceCleaner::kOutside},
        {dir.path() + QStringLiteral("/elsewhere/x"), SpaceCleaner::kOutside},
        {path("../outside/precious"), SpaceCleaner::kOutside},
        {path("Downloads"), SpaceCleaner::kMainFolder},
        {path("Pictures/"), SpaceCleaner::kMainFolder},
        {path("Links/precious"), SpaceCleaner::kLeadsOutside},
    };
    QList<SpaceItem> items;
    for (const auto& c : cases)
        items.append(item(c.path));
    const SpaceCleaned cleaned = SpaceCleaner::deleteSync(plan(), items, now);
    // Failures are looked up under the path exactly as it was handed in, dots and trailing slash
    // included.
    for (const auto& c : cases)
        EXPECT_EQ(cleaned.failed.value(c.path), c.reason) << c.path.toStdString();
    EXPECT_TRUE(cleaned.gone.isEmpty());
    EXPECT_EQ(cleaned.freed, 0);
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/precious")), QByteArray("keep"));
}

TEST_F(SpaceCleanerTest, DeletesFilesFoldersAndLinksAsThemselves) {
    ASSERT_TRUE(test::writeFile(path("Downloads/old.zip"), "zip"));
    ASSERT_TRUE(test::writeFile(path("Projects/app/node_modules/x/y.js"), "js"));
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/target/file"), "t"));
    // The link sits deep inside a folder that is deleted whole, so the recursive removal has to
    // unlink it and not descend into its target.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), path("Projects/app/node_modules/x/link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), path("shortcut")));
    // The sizes add up to 3 + 40 + 1 + 500 = 544, none of them the real size on disk except the
    // three bytes of old.zip.
    const QList<SpaceItem> items{item(path("Downloads/old.zip"), 3), item(path("Projects/app/node_modules"), 40),
                                 item(path("shortcut"), 1), item(path("vanished.bin"), 500)};
    const SpaceCleaned cleaned = SpaceCleaner::deleteSync(plan(), items, now);
    EXPECT_TRUE(cleaned.failed.isEmpty()) << cleaned.failed.keys().join(',').toStdString();
    EXPECT_EQ(cleaned.gone, (QSet<QString>{path("Downloads/old.zip"), path("Projects/app/node_modules"),
                                           path("shortcut"), path("vanished.bin")}));
    // Recorded sizes, a file that vanished since the scan included.
    EXPECT_EQ(cleaned.freed, 544);
    EXPECT_FALSE(QFileInfo::exists(path("Downloads/old.zip")));
    EXPECT_FALSE(QFileInfo::exists(path("Projects/app/node_modules")));
    // isSymLink looks at the link itself, so a link left dangling would be noticed too, whereas
    // exists() follows it to the target.
    EXPECT_FALSE(QFileInfo(path("shortcut")).isSymLink());
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/target/file")), QByteArray("t"));
}

TEST_F(SpaceCleanerTest, OwnCachesAreEmptiedOfOldFilesWithoutFollowingLinks) {
    ASSERT_TRUE(test::writeFile(cache + QStringLiteral("/old.png"), QByteArray(1000, 'o')));
    ASSERT_TRUE(test::writeFile(cache + QStringLiteral("/young.png"), QByteArray(10, 'y')));
    ASSERT_TRUE(test::writeFile(cache + QStringLiteral("/sub/old.png"), QByteArray(200, 'o')));
    ASSERT_TRUE(test::writeFile(cache + QStringLiteral("/busy/young.png"), QByteArray(10, 'y')));
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/victim"), "keep"));
    ASSERT_TRUE(QFile::link(outside, cache + QStringLiteral("/planted")));
    // The age limit lies between 60 and 121 seconds: the file aged 121 goes and the one aged 60
    // stays. busy/young.png keeps the time of its writing.
    age(cache + QStringLiteral("/old.png"), 121);
    age(cache + QStringLiteral("/sub/old.png"), 3600);
    age(cache + QStringLiteral("/young.png"), 60);
    age(cache + QStringLiteral("/planted"), 3600);
    // The file is brand new and yet goes with its folder, because the item names a path inside an
    // own cache, not the cache itself, and the age limit applies only to emptying.
    ASSERT_TRUE(test::writeFile(thumbs + QStringLiteral("/a/b.jpg"), "b"));
    // Read before cleaning, since the link is gone afterwards. A link's size is the length of its
    // target path, which varies with the temporary directory.
    struct stat link {};
    ASSERT_EQ(::lstat(QFile::encodeName(cache + QStringLiteral("/planted")).constData(), &link), 0);

    // The 99,999 recorded for the cache must not show up in the result: for an emptied cache the
    // deleted files are counted, 1000 + 200 plus the link.
    const SpaceCleaned cleaned =
        SpaceCleaner::deleteSync(plan(), {item(cache, 99'999), item(thumbs + QStringLiteral("/a"), 7)}, now);
    EXPECT_TRUE(cleaned.failed.isEmpty());
    EXPECT_EQ(cleaned.gone, (QSet<QString>{cache, thumbs + QStringLiteral("/a")}));
    // Only what was deleted counts; a path inside an own cache goes normally, outside the root or not.
    EXPECT_EQ(cleaned.freed, 1200 + 7 + link.st_size);
    // The cache folder itself survives its emptying. "sub" goes because its last file went, while
    // "busy" stays for the young file in it.
    EXPECT_TRUE(QFileInfo(cache).isDir());
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/young.png")));
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/busy/young.png")));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/old.png")));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/sub")));
    EXPECT_FALSE(QFileInfo(cache + QStringLiteral("/planted")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(thumbs + QStringLiteral("/a")));
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/victim")), QByteArray("keep"));
}

TEST_F(SpaceCleanerTest, AnOwnCacheThatIsALinkIsNeverEmptied) {
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/victim"), "keep"));
    // An hour is well past the age limit, so it is the link that protects the file here, not its
    // youth.
    age(outside + QStringLiteral("/victim"), 3600);
    // QFile::link does not replace an existing entry, so the folder made in SetUp has to go first.
    ASSERT_TRUE(QDir(thumbs).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, thumbs));
    const SpaceCleaned cleaned =
        SpaceCleaner::deleteSync(plan(), {item(thumbs), item(thumbs + QStringLiteral("/victim"))}, now);
    EXPECT_EQ(cleaned.failed.value(thumbs), SpaceCleaner::kLeadsOutside);
    EXPECT_EQ(cleaned.failed.value(thumbs + QStringLiteral("/victim")), SpaceCleaner::kLeadsOutside);
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/victim")), QByteArray("keep"));
}

TEST_F(SpaceCleanerTest, AFileThatCannotGoStaysWithTheSystemsReason) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    ASSERT_TRUE(test::writeFile(path("Locked/file"), "x"));
    // Mode 0500 leaves the folder readable but not writable. Removing an entry needs write
    // permission on its folder, whatever the mode of the file itself.
    ASSERT_EQ(::chmod(QFile::encodeName(path("Locked")).constData(), 0500), 0);
    // The folder gets its write permission back right after this call, so that the temporary
    // directory can be removed when the test ends.
    const SpaceCleaned cleaned = SpaceCleaner::deleteSync(plan(), {item(path("Locked/file"))}, now);
    ::chmod(QFile::encodeName(path("Locked")).constData(), 0700);
    EXPECT_EQ(cleaned.failed.value(path("Locked/file")), QStringLiteral("Permission denied"));
    EXPECT_TRUE(cleaned.gone.isEmpty());
}

} // namespace space_cleaner_test
} // namespace parvolan
