// The sweep of leftover archive folders and the jobs of the same run: a sweep slow to get going
// (a busy pool of workers) never takes a folder made meanwhile for a leftover.
#include "app/services/file_server/web_archives.h"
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
    const std::optional<QString> id =
        await(archives.start(QStringLiteral("me"), {{source, QStringLiteral("a.txt")}}, QStringLiteral("Files.zip")));
    ASSERT_TRUE(id);
    await(std::move(sweeping));
    const auto status = [&] { return archives.progress(QStringLiteral("me"), *id).value(u"status").toString(); };
    ASSERT_TRUE(runUntil([&] { return status() != QStringLiteral("creating"); }, 10'000));
    EXPECT_EQ(status(), QStringLiteral("completed"));
    const std::optional<QString> ready = archives.readyFile(QStringLiteral("me"), *id);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(QFile::exists(*ready));
}

} // namespace
