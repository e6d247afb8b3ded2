#include "app/services/peer/features/previews/opened_copies.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

constexpr qint64 kDay = 86'400'000'000;
constexpr qint64 kNow = 1'800'000'000'000'000;

class OpenedCopiesTest : public ::testing::Test {
protected:
    QString folder() const { return openedFolderIn(dir.path()); }
    QString made(const QString& name) {
        const QString path = QDir(folder()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
        QFile file(path + QStringLiteral("/inner/copy.pdf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    void sweep(QSet<QString> inUse = {}) { test::await(sweepStaleOpened(folder(), std::move(inUse), kNow)); }

    QTemporaryDir dir;
};

TEST_F(OpenedCopiesTest, OnlyUnusedCopyFoldersADayOldGo) {
    const QString old = made(QString::number(kNow - kDay));
    const QString inUse = made(QString::number(kNow - 2 * kDay));
    const QString young = made(QString::number(kNow - kDay + 1));
    const QString named = made(QStringLiteral("notes"));
    const QString signedStamp = made(QStringLiteral("-5"));
    QFile file(QDir(folder()).filePath(QString::number(kNow - 3 * kDay)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A link to a folder elsewhere, named like an old copy: neither it nor its target goes.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath(QStringLiteral("keep"))));
    const QString link = QDir(folder()).filePath(QString::number(kNow - 4 * kDay));
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));

    sweep({inUse + QStringLiteral("/")});
    EXPECT_FALSE(QFileInfo::exists(old));
    for (const QString& kept : {inUse, young, named, signedStamp, file.fileName(), link})
        EXPECT_TRUE(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink()) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("keep"))));
}

TEST_F(OpenedCopiesTest, TheEmptiedFolderGoesAndAMissingOneIsNoFailure) {
    made(QString::number(kNow - 2 * kDay));
    sweep();
    EXPECT_FALSE(QFileInfo::exists(folder()));
    sweep();
    EXPECT_TRUE(QFileInfo::exists(dir.path()));
}

} // namespace
} // namespace parvolan
