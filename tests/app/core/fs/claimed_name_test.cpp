// A finished part file takes the name its empty claim held: the content arrives whole under the
// final name and neither the part nor the claim stays behind.
#include "app/core/fs/claimed_name.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace parvolan {
namespace {

using test::readFile;
using test::writeFile;

TEST(ClaimedNameTest, ThePartTakesTheNameWhateverHeldIt) {
    struct Case {
        const char* name;
        // An empty QByteArray still creates a zero-length file, while nullopt skips the write and
        // leaves the name free.
        std::optional<QByteArray> atTarget; // none: nothing holds the name
    };
    const Case cases[] = {
        {"an empty claim", QByteArray()},
        {"no claim", std::nullopt},
        {"a claim that gained bytes, replaced as a rename does", QByteArray("old")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("movie.mkv"));
        const QString part = target + QStringLiteral(".part");
        if (c.atTarget) {
            ASSERT_TRUE(writeFile(target, *c.atTarget));
        }
        ASSERT_TRUE(writeFile(part, QByteArray(100'000, 'm')));
        EXPECT_EQ(takeClaimedName(part, target), 0);
        EXPECT_EQ(readFile(target), QByteArray(100'000, 'm'));
        // Hidden and System widen the listing so that a leftover dot file or broken link would
        // show up as well.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("movie.mkv")});
    }
}

// No part is written here, so the error number must come back as the return value. The empty claim
// has to survive: deleting it before the move is known to work would fail this test.
TEST(ClaimedNameTest, AMissingPartFailsAndLeavesTheClaim) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("movie.mkv"));
    ASSERT_TRUE(writeFile(target, QByteArray()));
    EXPECT_EQ(takeClaimedName(target + QStringLiteral(".part"), target), ENOENT);
    EXPECT_TRUE(QFile::exists(target));
}

// An exchanging rename would succeed here and put the folder at the part's name. The test
// therefore accepts any non-zero error, but requires the folder and the one-byte part to be
// exactly where they were.
TEST(ClaimedNameTest, AFolderAtTheNameIsNeverSwappedAway) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("movie.mkv"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("movie.mkv")));
    ASSERT_TRUE(writeFile(target + QStringLiteral(".part"), QByteArray("m")));
    EXPECT_NE(takeClaimedName(target + QStringLiteral(".part"), target), 0);
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(readFile(target + QStringLiteral(".part")), QByteArray("m"));
}

} // namespace
} // namespace parvolan
