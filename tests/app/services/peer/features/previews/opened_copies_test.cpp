/*
 * Tests the clean-up of folders that hold opened copies, first as a single sweep over a real
 * temporary directory, then as the repeating job around it. A copy's folder is named by a stamp in
 * microseconds, and its age comes from that name and a time passed in, so no test has to wait or
 * change file dates. The repeating job gets its folder, in-use set, clock and timer from
 * replaceable sources, and the test fires the timer by hand.
 */
#include "app/services/peer/features/previews/opened_copies.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// In microseconds: 24 x 60 x 60 x 1,000,000 = 86,400,000,000, the unit of the folder names and of
// `nowMicros`.
constexpr qint64 kDay = 86'400'000'000;
constexpr qint64 kNow = 1'800'000'000'000'000;

class OpenedCopiesTest : public ::testing::Test {
protected:
    QString folder() const { return openedFolderIn(dir.path()); }
    // Puts the file one level further down, so a sweep passes only if it removes a whole tree and
    // not just an empty folder. The first call also creates the parent folder.
    QString made(const QString& name) {
        const QString path = QDir(folder()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
        QFile file(path + QStringLiteral("/inner/copy.pdf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    // Waits for the sweep to end, so the expectations after it see the final state on disk.
    void sweep(QSet<QString> inUse = {}) { test::await(sweepStaleOpened(folder(), std::move(inUse), kNow)); }

    QTemporaryDir dir;
};

TEST_F(OpenedCopiesTest, OnlyUnusedCopyFoldersADayOldGo) {
    // Exactly one day is old enough to go; `young` below is one microsecond short of it and stays.
    const QString old = made(QString::number(kNow - kDay));
    const QString inUse = made(QString::number(kNow - 2 * kDay));
    const QString young = made(QString::number(kNow - kDay + 1));
    const QString named = made(QStringLiteral("notes"));
    // A number but no stamp: taken as one, -5 would be far older than a day and the folder would
    // go.
    const QString signedStamp = made(QStringLiteral("-5"));
    // A plain file under an old stamp: the name alone is not enough, it has to be a folder.
    QFile file(QDir(folder()).filePath(QString::number(kNow - 3 * kDay)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A link to a folder elsewhere, named like an old copy: neither it nor its target goes.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath(QStringLiteral("keep"))));
    const QString link = QDir(folder()).filePath(QString::number(kNow - 4 * kDay));
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));

    // The added slash makes the path differ from the one `made` returned, and the copy must still
    // count as in use.
    sweep({inUse + QStringLiteral("/")});
    EXPECT_FALSE(QFileInfo::exists(old));
    // `exists` follows links, so a link whose target was removed would read as missing;
    // `isSymLink` still sees it. The target has its own check below.
    for (const QString& kept : {inUse, young, named, signedStamp, file.fileName(), link})
        EXPECT_TRUE(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink()) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("keep"))));
}

TEST_F(OpenedCopiesTest, TheEmptiedFolderGoesAndAMissingOneIsNoFailure) {
    made(QString::number(kNow - 2 * kDay));
    sweep();
    EXPECT_FALSE(QFileInfo::exists(folder()));
    // The folder is gone by now, so this run must end without throwing and leave the parent
    // directory alone.
    sweep();
    EXPECT_TRUE(QFileInfo::exists(dir.path()));
}

// The sweep runs at start and then every day by the injected clock; a copy a device may still
// fetch stays however old, and goes at the first daily sweep after it is no longer in use.
TEST_F(OpenedCopiesTest, SweepsAtStartAndDailyKeepingCopiesInUse) {
    qint64 now = kNow;
    QSet<QString> inUse;
    // Holds the callback while a timer is armed and is empty otherwise, so the test can both check
    // for a timer and fire it.
    std::function<void()> nextSweep;
    std::chrono::milliseconds every{};
    OpenedCopiesSources sources;
    sources.folder = [this] { return folder(); };
    // Captured by reference, like `now` below, so what the test changes between sweeps is seen
    // when the job next asks.
    sources.inUse = [&inUse] { return inUse; };
    sources.nowMicros = [&now] { return now; };
    sources.timers = [&nextSweep, &every] {
        struct Alarm final : DeadlineTimer {
            std::function<void()>* slot;
            std::chrono::milliseconds* after;
            Alarm(std::function<void()>* s, std::chrono::milliseconds* a) : slot(s), after(a) {}
            // Destroying a timer disarms it. All alarms share one slot, so an old alarm destroyed
            // after a new one has started would empty the new one's callback as well.
            ~Alarm() override { *slot = nullptr; }
            void start(std::chrono::milliseconds wait, std::function<void()> fire) override {
                *after = wait;
                *slot = std::move(fire);
            }
        };
        return std::make_unique<Alarm>(&nextSweep, &every);
    };
    // At the first sweep the three are 48, 12 and 6 hours old, so only this one is past the limit.
    const QString leftByAnEarlierRun = made(QString::number(kNow - 2 * kDay));
    const QString open = made(QString::number(kNow - kDay / 2));
    const QString fresh = made(QString::number(kNow - kDay / 4));
    inUse.insert(open);

    auto sweep = std::make_unique<OpenedCopiesSweep>(sources);
    sweep->start();
    ASSERT_TRUE(test::runUntil([&] { return !QFileInfo::exists(leftByAnEarlierRun); })) << "no sweep at start";
    EXPECT_TRUE(QFileInfo::exists(open));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    // Stops the test if nothing is armed, because calling an empty std::function throws.
    ASSERT_TRUE(nextSweep) << "no daily sweep armed";
    EXPECT_EQ(every, std::chrono::milliseconds(OpenedCopiesSweep::kEvery));

    // A day later both are over a day old; the open one is still in use.
    now += kDay;
    nextSweep();
    ASSERT_TRUE(test::runUntil([&] { return !QFileInfo::exists(fresh); })) << "no daily sweep";
    EXPECT_TRUE(QFileInfo::exists(open)) << "a copy in use was swept";

    // The open copy is two and a half days old at the next sweep, and only its use had kept it
    // until now.
    inUse.clear();
    now += kDay;
    ASSERT_TRUE(nextSweep) << "the daily sweep did not arm the next";
    nextSweep();
    ASSERT_TRUE(test::runUntil([&] { return !QFileInfo::exists(open); }));

    sweep->stop();
    EXPECT_FALSE(nextSweep) << "a stopped sweep still runs daily";
}

} // namespace
} // namespace parvolan
