/*
 * Checks, in a real temporary folder, which name a new file or folder gets when the proposed one
 * is taken, and which proposed names are refused. Each file case empties the folder, creates the
 * names it lists, and compares the whole path that comes back. The functions ending in Now are
 * called directly, the other two are awaited. Files get their number before the last extension,
 * folders after the whole name.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/services/files/free_file_name.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

void touch(const QString& path) {
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(FreeFileName, TakesTheFirstNameNeitherPresentNorHalfReceived) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    struct Case {
        QStringList present;
        QString proposed;
        QString expected;
    };
    // The proposed name is trimmed first. A name is also taken while its ".part" file exists, so
    // a.txt beside "a (1).txt.part" moves on to number 2.
    const QList<Case> cases = {
        {{}, QStringLiteral("  x.pdf "), QStringLiteral("x.pdf")},
        {{QStringLiteral("a.txt")}, QStringLiteral("a.txt"), QStringLiteral("a (1).txt")},
        {{QStringLiteral("a.txt"), QStringLiteral("a (1).txt.part")}, QStringLiteral("a.txt"), QStringLiteral("a (2).txt")},
        {{QStringLiteral("b.txt.part")}, QStringLiteral("b.txt"), QStringLiteral("b (1).txt")},
        {{QStringLiteral("report.tar.gz")}, QStringLiteral("report.tar.gz"), QStringLiteral("report.tar (1).gz")},
        {{QStringLiteral("notes")}, QStringLiteral("notes"), QStringLiteral("notes (1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed.toStdString());
        // Starts each case from an empty folder, or files of the case before would take names too.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& name : c.present)
            touch(folder + QLatin1Char('/') + name);
        EXPECT_EQ(test::await(freeFileIn(folder, c.proposed)), folder + QLatin1Char('/') + c.expected);
    }
    // A dangling link takes its name too.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Nothing exists at the link's target, so a check that follows links would call l.txt free.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/l.txt")));
    EXPECT_EQ(freeFileInNow(folder, QStringLiteral("l.txt")), folder + QStringLiteral("/l (1).txt"));
}

TEST(FreeFileName, RefusesHiddenAndUnsafeNames) {
    QTemporaryDir dir;
    for (const QString& name : {QStringLiteral(".env"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("  "),
                                QStringLiteral("a\nb")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(freeFileInNow(dir.path(), name), FileSystemException);
    }
    // The loop above already shows that this name throws; this part checks the sentence.
    try {
        freeFileInNow(dir.path(), QStringLiteral(".env"));
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Hidden names cannot be saved here"));
    }
}

} // namespace

namespace {

TEST(FreeFolderName, MakesTheFirstFreeFolderWithTheWholeNameNumbered) {
    QTemporaryDir dir;
    const QString parent = dir.path();
    ASSERT_TRUE(QDir(parent).mkdir(QStringLiteral("Photos")));
    ASSERT_TRUE(QDir(parent).mkdir(QStringLiteral("Draft 1.2")));
    // A dangling link takes its name too.
    ASSERT_TRUE(QFile::link(parent + QStringLiteral("/gone"), parent + QStringLiteral("/Photos (1)")));
    // "Photos" is a folder and "Photos (1)" the dangling link, so 2 is the first free number.
    EXPECT_EQ(test::await(freeFolderIn(parent, QStringLiteral("Photos"))), parent + QStringLiteral("/Photos (2)"));
    // The dot starts no extension in a folder's name: the result is "Draft 1.2 (1)" and not "Draft
    // 1 (1).2".
    EXPECT_EQ(test::await(freeFolderIn(parent, QStringLiteral("Draft 1.2"))), parent + QStringLiteral("/Draft 1.2 (1)"));
    // The folder is really made, not just named.
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/Draft 1.2 (1)")).isDir());
    EXPECT_THROW(freeFolderInNow(parent, QStringLiteral(".git")), FileSystemException);
}

} // namespace
