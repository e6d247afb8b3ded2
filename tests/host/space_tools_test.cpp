/*
 * Calls the host's trash and storage methods by name over a messenger and compares the replies
 * with files laid out on disk. Each test has a temporary root of its own, in which the Trash
 * folder does not exist until the test writes into it. Replies are QVariants, so the tests tell an
 * invalid one, meaning no value, from a valid false, zero or empty list.
 */
#include "host/space_tools.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Makes missing parent folders and writes real bytes, so that the file takes up blocks for the
// size check to count.
void writeSized(const QString& path, qsizetype size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

class SpaceToolsTest : public ::testing::Test {
protected:
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return test::await(channel.call(method, arguments));
    }
    // The order of these members matters: `trash` is built from `root`, and `tools` and `channel`
    // use the messenger, so they are made after it and destroyed before it.
    QTemporaryDir root{test::sandboxRoot() + QStringLiteral("/space-XXXXXX")};
    QString trash = root.filePath(QStringLiteral("Trash"));
    toolkit::Messenger messenger;
    SpaceTools tools{messenger.hostEnd(), trash};
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan/space")};
};

TEST_F(SpaceToolsTest, TheSummaryCountsTopLevelItemsAndEverythingInsideThem) {
    EXPECT_EQ(call(QStringLiteral("trash")),
              (QVariantMap{{QStringLiteral("count"), 0}, {QStringLiteral("bytes"), 0}})); // no Trash yet
    // A .DS_Store directly in `files` is not counted as an item, so the count stays 0 although the
    // folder is not empty.
    writeSized(trash + QStringLiteral("/files/.DS_Store"), 5000);
    ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/files")));
    EXPECT_EQ(call(QStringLiteral("trash")).toMap().value(QStringLiteral("count")), 0);

    writeSized(trash + QStringLiteral("/files/a.txt"), 10'000);
    writeSized(trash + QStringLiteral("/files/folder/.hidden"), 20'000);
    writeSized(trash + QStringLiteral("/files/folder/.DS_Store"), 9000); // counted deeper down
    const QVariantMap summary = call(QStringLiteral("trash")).toMap();
    // a.txt and `folder` are the two items; what lies inside `folder` adds to the bytes only, at
    // least 10,000 + 20,000 + 9,000 = 39,000.
    EXPECT_EQ(summary.value(QStringLiteral("count")), 2);
    // Allocated sizes: at least the bytes written, in whole blocks.
    EXPECT_GE(summary.value(QStringLiteral("bytes")).toLongLong(), 39'000);

    ::chmod(QFile::encodeName(trash + QStringLiteral("/files")).constData(), 0);
    // Root can read a folder whatever its mode, so the check is left out where chmod had no
    // effect. An unreadable Trash answers with count -1 and no `bytes` entry, which differs from
    // an empty one.
    if (!QDir(trash + QStringLiteral("/files")).isReadable()) {
        EXPECT_EQ(call(QStringLiteral("trash")), (QVariantMap{{QStringLiteral("count"), -1}}));
    }
    ::chmod(QFile::encodeName(trash + QStringLiteral("/files")).constData(), 0700);
}

TEST_F(SpaceToolsTest, EmptyingRemovesItemsAndRecordsButNeverFollowsALink) {
    const QString outside = root.filePath(QStringLiteral("keep/precious.txt"));
    writeSized(outside, 10);
    writeSized(trash + QStringLiteral("/files/a.txt"), 10);
    writeSized(trash + QStringLiteral("/files/folder/b.txt"), 10);
    writeSized(trash + QStringLiteral("/info/a.txt.trashinfo"), 10);
    // The link leads to the folder holding precious.txt, so a removal that walked through it would
    // delete that file.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("keep")), trash + QStringLiteral("/files/link")));
    EXPECT_EQ(call(QStringLiteral("emptyTrash")), true);
    // Hidden is named because the default filter of isEmpty would overlook leftover dot files.
    EXPECT_TRUE(QDir(trash + QStringLiteral("/files")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QDir(trash + QStringLiteral("/info")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(call(QStringLiteral("trash")), (QVariantMap{{QStringLiteral("count"), 0}, {QStringLiteral("bytes"), 0}}));
}

TEST_F(SpaceToolsTest, ThePhoneBuildsMethodsHaveFixedAnswers) {
    for (const char* method : {"canClearAppCaches", "usageAccess", "uninstall", "installed"})
        EXPECT_EQ(call(QString::fromLatin1(method), QVariantMap{{QStringLiteral("package"), QStringLiteral("a.b")}}), false)
            << method;
    // No value at all is expected here, unlike the valid false above; a made-up name like
    // `anything` gets the same reply.
    for (const char* method : {"clearAppCaches", "appCacheBytes", "openStorageSettings", "anything"})
        EXPECT_FALSE(call(QString::fromLatin1(method)).isValid()) << method;
    EXPECT_EQ(call(QStringLiteral("runningApps")), QVariantList());
}

} // namespace
