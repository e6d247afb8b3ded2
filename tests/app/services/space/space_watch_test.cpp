/*
 * Checks when a nearly full disk raises an alert, how often it may do so, and where a tap on it
 * goes. The figures and the clock come from the fixture and alerts land in a list, while the time
 * of the last alert passes through a real settings store in a temporary folder. A second watch
 * over the same store therefore behaves like a restarted program.
 */
#include "app/services/space/space_watch.h"

#include "app/core/notify/notification_taps.h"
#include "app/core/store/settings_store.h"

#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace space_watch_test {

using test::await;

constexpr qint64 kGB = 1'000'000'000;

// Both conditions must hold: at most 10 % free, and less than 25 GiB, which is about 26.8 GB. 20
// GB of 256 GB is 7.8 % and meets both. A total of zero is not tight.
TEST(SpaceWatchTight, OnlyAFullDiskWithLittleLeftIsTight) {
    const struct {
        qint64 total, free;
        bool tight;
    } cases[] = {
        {500 * kGB, 40 * kGB, false}, // 8 %, but not under 25 GiB
        {256 * kGB, 20 * kGB, true},
        {100 * kGB, 11 * kGB, false}, // 11 %
        {100 * kGB, 10 * kGB, true},  // exactly 10 %
        {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceWatch::tight(SpaceStorage{c.total, c.free}), c.tight) << c.total << " " << c.free;
}

class SpaceWatchTest : public ::testing::Test {
protected:
    // The figures and the time are read at each check, so a test can change them under a living
    // watch.
    std::unique_ptr<SpaceWatch> make() {
        return std::make_unique<SpaceWatch>(
            [this]() -> Task<std::optional<SpaceStorage>> { co_return figures; }, settings, [this] { return now; });
    }
    SpaceWatch::Alert recorder() {
        return [this](const QString& title, const QString& body) { alerts.append({title, body}); };
    }

    // Declared before the settings, which build their file path from it and need the folder for as
    // long as they live.
    QTemporaryDir dir;
    SettingsStore settings{dir.path() + QStringLiteral("/settings.json")};
    // Tight by default, so a check raises an alert unless a test changes the figures or an alert
    // came too recently.
    std::optional<SpaceStorage> figures = SpaceStorage{256 * kGB, 20 * kGB};
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    QList<std::pair<QString, QString>> alerts;
};

TEST_F(SpaceWatchTest, AlertsOnceADayEvenAcrossRestarts) {
    auto watch = make();
    EXPECT_TRUE(await(watch->checkOnce(recorder())));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].first, QStringLiteral("Storage almost full"));
    // Gigabytes here are decimal: 20,000,000,000 bytes read as 20.0 GB.
    EXPECT_EQ(alerts[0].second, QStringLiteral("Only 20.0 GB left. Tap to see what can go."));
    EXPECT_EQ(settings.getInt(SpaceWatch::kAlertedKey), now.toMSecsSinceEpoch());

    now = now.addSecs(6 * 3600);
    EXPECT_FALSE(await(watch->checkOnce(recorder())));
    // A new run reads when the last alert came.
    watch = make();
    // With the 6 hours before, this makes 86,399 seconds since the alert, one short of a day. The
    // next second completes the 86,400 and the alert may come again.
    now = now.addSecs(18 * 3600 - 1);
    EXPECT_FALSE(await(watch->checkOnce(recorder())));
    now = now.addSecs(1);
    EXPECT_TRUE(await(watch->checkOnce(recorder())));
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(SpaceWatchTest, NoFiguresOrRoomEnoughRaiseNothing) {
    auto watch = make();
    figures.reset();
    EXPECT_FALSE(await(watch->checkOnce(recorder())));
    figures = SpaceStorage{500 * kGB, 40 * kGB};
    EXPECT_FALSE(await(watch->checkOnce(recorder())));
    EXPECT_TRUE(alerts.isEmpty());
    // A check that raises nothing stores no time, so it does not use up the day's alert.
    EXPECT_FALSE(settings.getInt(SpaceWatch::kAlertedKey));
}

TEST_F(SpaceWatchTest, StartingChecksAtOnceAndTheTapOpensTheSpacePage) {
    NotificationTaps taps;
    QStringList others;
    // Gets the taps that nobody else took, so this list shows which ones the watch let through.
    taps.setLastAnswer([&others](const NotificationTap& tap) { others.append(tap.payload); });
    auto watch = make();
    watch->startDesktop(taps, recorder());
    // Nothing here calls for a check, so the alert has to come from the start itself.
    EXPECT_TRUE(test::runUntil([this] { return !alerts.isEmpty(); }));

    // Without an opener the tap is still taken: nothing else opens over it.
    taps.respond(NotificationTap{{}, QStringLiteral("space"), {}});
    int opened = 0;
    watch->setOpener([&opened] { ++opened; });
    taps.respond(NotificationTap{{}, QStringLiteral("space"), {}});
    taps.respond(NotificationTap{{}, QStringLiteral("{\"w\":\"notice\"}"), {}});
    // Only the tap after the opener was set counts; the earlier one was taken but is not replayed.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(others, QStringList{QStringLiteral("{\"w\":\"notice\"}")});

    // Gone, the watch leaves the taps to the others.
    watch.reset();
    taps.respond(NotificationTap{{}, QStringLiteral("space"), {}});
    // The notice from before and now the space tap, which the watch would have taken while it
    // lived.
    EXPECT_EQ(others.size(), 2);
}

} // namespace space_watch_test
} // namespace parvolan
