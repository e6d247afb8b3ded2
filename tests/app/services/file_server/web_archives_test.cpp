// The sweep of leftover archive folders and the jobs of the same run: a sweep slow to get going
// (a busy pool of workers) never takes a folder made meanwhile for a leftover.
#include "app/services/file_server/web_archives.h"
#include "app/services/files/disk_room.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace parvolan;
using namespace parvolan::test;

namespace {

TEST(WebArchivesSweepTest, AJobStartedWhileASweepIsHeldUpKeepsItsFolder) {
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/zips");
    ASSERT_TRUE(QDir().mkpath(root));
    const QString source = temp.path() + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeFile(source, "alpha"));
    auto asked = std::make_shared<std::atomic<int>>(0);
    WebArchivesOptions options;
    options.tempRoot = [root, asked] {
        // The sweep asks first and is held up until a job's folder appears (or a second passed).
        if ((*asked)++ == 0) {
            QElapsedTimer held;
            held.start();
            const QStringList jobs{QString::fromLatin1(WebArchives::kFolderPrefix) + u'*'};
            while (!held.hasExpired(1000) && QDir(root).entryList(jobs, QDir::Dirs).isEmpty())
                QThread::msleep(5);
        }
        return root;
    };
    WebArchives archives(options);
    Task<void> sweeping = archives.sweep();
    const std::variant<QString, ArchiveRefusal> started =
        await(archives.start(QStringLiteral("me"), {{source, QStringLiteral("a.txt")}}, QStringLiteral("Files.zip")));
    const QString* id = std::get_if<QString>(&started);
    ASSERT_TRUE(id);
    await(std::move(sweeping));
    const auto status = [&] { return archives.progress(QStringLiteral("me"), *id).value(u"status").toString(); };
    ASSERT_TRUE(runUntil([&] { return status() != QStringLiteral("creating"); }, 10'000));
    EXPECT_EQ(status(), QStringLiteral("completed"));
    const std::optional<QString> ready = archives.readyFile(QStringLiteral("me"), *id);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(QFile::exists(*ready));
}

QStringList jobFolders(const QString& root) {
    return QDir(root).entryList({QString::fromLatin1(WebArchives::kFolderPrefix) + u'*'}, QDir::Dirs);
}

// A browser has only so many archives in the making, counted from the moment it asks (requests
// sent together are counted too); a selection the disk cannot hold beside its reserve is refused
// before anything is written.
TEST(WebArchivesLimitsTest, ABrowserMakesTwoAtOnceAndNothingBeyondTheFreeSpace) {
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/zips");
    ASSERT_TRUE(QDir().mkpath(root));
    const QString source = temp.path() + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeFile(source, QByteArray(4096, 'a')));
    auto held = std::make_shared<std::atomic<bool>>(true);
    auto room = std::make_shared<std::atomic<qint64>>(DiskRoom::kReserveBytes + 1024 * 1024);
    WebArchivesOptions options;
    options.tempRoot = [root, held] {
        QElapsedTimer waited;
        waited.start();
        while (*held && !waited.hasExpired(10'000))
            QThread::msleep(2);
        return root;
    };
    options.freeBytes = [room](const QString&) -> std::optional<qint64> { return room->load(); };
    WebArchives archives(options);
    const QList<ArchiveSource> files{{source, QStringLiteral("a.txt")}};
    const QString me = QStringLiteral("me");
    Task<std::variant<QString, ArchiveRefusal>> first = archives.start(me, files, QStringLiteral("One.zip"));
    Task<std::variant<QString, ArchiveRefusal>> second = archives.start(me, files, QStringLiteral("Two.zip"));
    const auto third = await(archives.start(me, files, QStringLiteral("Three.zip")));
    ASSERT_TRUE(std::holds_alternative<ArchiveRefusal>(third));
    EXPECT_EQ(std::get<ArchiveRefusal>(third), ArchiveRefusal::busy);
    // Another browser is not held back by this one.
    *held = false;
    EXPECT_TRUE(std::holds_alternative<QString>(await(archives.start(QStringLiteral("other"), files, QStringLiteral("O.zip")))));
    const auto one = await(std::move(first));
    const auto two = await(std::move(second));
    ASSERT_TRUE(std::holds_alternative<QString>(one));
    ASSERT_TRUE(std::holds_alternative<QString>(two));
    const auto settled = [&](const QString& id) {
        return runUntil([&] { return archives.progress(me, id).value(u"status").toString() != u"creating"; }, 10'000);
    };
    ASSERT_TRUE(settled(std::get<QString>(one)));
    ASSERT_TRUE(settled(std::get<QString>(two)));
    EXPECT_TRUE(std::holds_alternative<QString>(await(archives.start(me, files, QStringLiteral("Again.zip")))));

    const QStringList before = jobFolders(root);
    *room = DiskRoom::kReserveBytes + 4095; // a byte short
    const auto tooBig = await(archives.start(QStringLiteral("third"), files, QStringLiteral("Big.zip")));
    ASSERT_TRUE(std::holds_alternative<ArchiveRefusal>(tooBig));
    EXPECT_EQ(std::get<ArchiveRefusal>(tooBig), ArchiveRefusal::noRoom);
    EXPECT_EQ(jobFolders(root), before);
}

// A job that could not be written leaves no folder, tells the page so, and is then forgotten.
TEST(WebArchivesLimitsTest, AFailedJobIsRemoved) {
    QTemporaryDir temp;
    const QString root = temp.path();
    const QString source = temp.path() + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeFile(source, "alpha"));
    WebArchivesOptions options;
    options.tempRoot = [root] { return root; };
    options.keepFailed = std::chrono::milliseconds(50);
    WebArchives archives(options);
    const QString me = QStringLiteral("me");
    // A name inside a folder that does not exist: the archive cannot be opened for writing.
    const auto started = await(archives.start(me, {{source, QStringLiteral("a.txt")}}, QStringLiteral("missing/Files.zip")));
    ASSERT_TRUE(std::holds_alternative<QString>(started));
    const QString id = std::get<QString>(started);
    ASSERT_TRUE(runUntil([&] { return archives.progress(me, id).value(u"status").toString() == u"error"; }, 10'000));
    EXPECT_TRUE(jobFolders(root).isEmpty());
    EXPECT_TRUE(runUntil([&] { return archives.progress(me, id).value(u"status").toString() == u"idle"; }, 10'000));
}

} // namespace
