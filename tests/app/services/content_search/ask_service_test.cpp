/*
 * Tests AskService from outside, and the DeviceLoad rules that decide when reading has to wait.
 * The service gets factories for its reader and its load, is started with a list of roots and a
 * database path, and is then followed through its counters and its stateChanged signal. Searches
 * and settings changes come back as futures, which test::await resolves. The load tests need no
 * service: they feed maps, battery values and a made-up thermal folder straight into the
 * functions.
 */
#include "app/services/content_search/ask_service.h"

#include "app/core/store/settings_store.h"
#include "tests/app/services/content_search/index_fixture.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace ask_service_test {

using namespace index_fixture;
using namespace std::chrono_literals;

// Keeps the files to index in home and the database in ask, side by side in one temporary folder,
// so the indexer never walks over its own database.
class AskServiceTest : public ::testing::Test {
protected:
    // The reader and load are handed over as functions, so the service makes its own. Both delays
    // are cut to keep the tests short, and without a settings store the pointer stays null.
    AskService::Parts parts(SettingsStore* settings = nullptr) {
        AskService::Parts made;
        made.reader = [] { return std::make_unique<PlainTestReader>(); };
        made.load = [] { return std::make_unique<TestLoad>(std::make_shared<SharedLoad>()); };
        made.settings = settings;
        made.timings.eventQuiet = 150ms;
        made.nudgeDelay = 200ms;
        return made;
    }
    QString root() const { return dir.filePath(QStringLiteral("home")); }
    QString database() const { return dir.filePath(QStringLiteral("ask/index.db")); }

    QTemporaryDir dir;
};

TEST_F(AskServiceTest, SearchesOnItsOwnThreadOnceStartedAndBlankQueriesAnswerAtOnce) {
    write(root() + "/Documents/letter.txt", "the numbat letter");
    AskService service(parts());
    // Not started: nothing, at once.
    EXPECT_TRUE(test::await(service.search(QStringLiteral("numbat"))).isEmpty());
    // SQLite does not create missing folders, so the database's folder is made before the start.
    QDir().mkpath(dir.filePath(QStringLiteral("ask")));
    service.start({root()}, database());
    ASSERT_TRUE(test::runUntil([&] { return service.readCount() == 1; }, 15000));
    EXPECT_TRUE(test::await(service.search(QStringLiteral("   "))).isEmpty());
    const ContentResults found = test::await(service.search(QStringLiteral("numbat")));
    // An assertion rather than an expectation, because first() on an empty list must not be
    // reached.
    ASSERT_EQ(found.inside.size(), 1);
    EXPECT_EQ(found.inside.first().path, root() + "/Documents/letter.txt");

    // Several queries in flight are answered, each its own.
    auto first = service.search(QStringLiteral("letter"));
    auto second = service.search(QStringLiteral("numbat"));
    // Awaited in reverse order on purpose. The two answers also differ in kind: "letter" is looked
    // for among the name hits and "numbat" among the hits inside files, so mixed-up replies would
    // show.
    EXPECT_EQ(test::await(std::move(second)).inside.size(), 1);
    EXPECT_EQ(test::await(std::move(first)).names.size(), 1);
}

TEST_F(AskServiceTest, AHoldStoredInTheSettingsHoldsTheIndexerFromTheStart) {
    // Declared before the service, which keeps using it, so that it is destroyed after it.
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    // The value must be stored before the service exists; the test is about a hold found at the
    // start, not one set later.
    ASSERT_TRUE(test::await(settings.setBool(QStringLiteral("ask.held"), true)));
    write(root() + "/Documents/a.txt", "text");
    AskService service(parts(&settings));
    QDir().mkpath(dir.filePath(QStringLiteral("ask")));
    service.start({root()}, database());
    EXPECT_TRUE(service.held());
    ASSERT_TRUE(test::runUntil([&] { return service.pause() == QStringLiteral("Stopped in Settings"); }, 15000));
    // The pause reason has already been reported here, so zero shows that the file was not read
    // before the hold took effect.
    EXPECT_EQ(service.readCount(), 0);
    // Letting go must do two things: write the setting back as false and set the indexer going
    // again.
    test::await(service.setHeld(false));
    EXPECT_EQ(settings.getBool(QStringLiteral("ask.held")), false);
    ASSERT_TRUE(test::runUntil([&] { return service.readCount() == 1 && service.pause().isEmpty(); }, 15000));
}

TEST_F(AskServiceTest, ChangesForgetAtOnceAndABurstCostsOneWalk) {
    write(root() + "/Documents/keep.txt", "x");
    write(root() + "/Downloads/gone/a.txt", "x");
    AskService service(parts());
    QDir().mkpath(dir.filePath(QStringLiteral("ask")));
    service.start({root()}, database());
    ASSERT_TRUE(test::runUntil([&] { return service.files() == 2 && !service.walking(); }, 15000));
    int walks = 0;
    // Counts the state changes reported while a walk is on. It is connected after the first walk
    // has ended, so that one is left out.
    QObject::connect(&service, &AskService::stateChanged, [&] { walks += service.walking() ? 1 : 0; });
    // Directly in the root's top folder a new file is not watched: only a walk finds it.
    write(root() + "/fresh.txt", "x");
    QDir(root() + "/Downloads/gone").removeRecursively();
    // The one call that names a path: its files are to be forgotten without waiting for a walk.
    // The nine calls below name none and stand for the burst.
    service.fileChanged(root() + "/Downloads/gone");
    for (int i = 0; i < 9; ++i)
        service.fileChanged(std::nullopt);
    // The file count is 2 before and after, as gone/a.txt leaves and fresh.txt arrives, so the
    // count alone would pass at once. Asking for `walks` above zero makes sure the new walk has
    // begun.
    ASSERT_TRUE(test::runUntil([&] { return service.files() == 2 && !service.walking() && walks > 0; }, 15000));
    // Waits 600 ms, three times the nudge delay, so that a second walk would have time to start
    // and be counted.
    test::runUntil([] { return false; }, 600);
    EXPECT_EQ(walks, 1);
    const ContentResults found = test::await(service.search(QStringLiteral("fresh")));
    ASSERT_EQ(found.names.size(), 1);
}

TEST(DeviceLoad, FromTheMapAndWhyReadingWaits) {
    EXPECT_EQ(DeviceLoad::fromMap({}), DeviceLoad{});
    // The battery value is cut, not rounded: 35.7 becomes 35. A null saver counts as off, and
    // thermal 1 is not yet a reason to wait, so the battery is what gets reported.
    const DeviceLoad low = DeviceLoad::fromMap({{"battery", 35.7}, {"charging", false}, {"thermal", 1}, {"saver", QVariant()}});
    EXPECT_EQ(low.battery, 35);
    EXPECT_EQ(low.pauseReason(), QStringLiteral("Battery is low"));
    // Charging lifts the wait at the same 35 percent, and at 40 percent there is none even without
    // charging.
    EXPECT_EQ(DeviceLoad::fromMap({{"battery", 35}, {"charging", true}}).pauseReason(), QString());
    EXPECT_EQ(DeviceLoad::fromMap({{"battery", 40}, {"charging", false}}).pauseReason(), QString());
    EXPECT_EQ(DeviceLoad::fromMap({{"saver", true}, {"battery", 5}, {"charging", false}}).pauseReason(),
              QStringLiteral("Battery saver is on"));
    // When several reasons hold, one is reported: warmth comes before the saver, and the saver
    // before the battery, as the case above shows with 5 percent left.
    EXPECT_EQ(DeviceLoad::fromMap({{"thermal", 2}, {"saver", true}}).pauseReason(), QStringLiteral("The device is warm"));
    // No battery at all never waits.
    EXPECT_EQ(DeviceLoad::fromMap({{"battery", -1}, {"charging", false}}).pauseReason(), QString());

    DeviceLoad fromUPower;
    SystemDeviceLoad::applyBattery(fromUPower, true, 35.0, 2, true);
    EXPECT_EQ(fromUPower.battery, 35);
    EXPECT_FALSE(fromUPower.charging);
    DeviceLoad noBattery;
    // With the first flag false the other values are ignored and the load stays as it was made.
    SystemDeviceLoad::applyBattery(noBattery, false, 0.0, 0, false);
    EXPECT_EQ(noBattery, DeviceLoad{});
}

TEST(DeviceLoad, ThermalZonesAgainstTheirOwnTripPoints) {
    QTemporaryDir sys;
    // Writes one zone the way Linux lays it out in sysfs: a temp file, plus a numbered type and
    // temp file for each trip point. Values are in thousandths of a degree, so 45000 is 45 °C.
    const auto zone = [&](int n, int temp, std::vector<std::pair<const char*, int>> trips) {
        const QString folder = sys.filePath(QStringLiteral("thermal_zone%1").arg(n));
        write(folder + "/temp", QByteArray::number(temp));
        for (size_t i = 0; i < trips.size(); ++i) {
            write(folder + QStringLiteral("/trip_point_%1_type").arg(i), trips[i].first);
            write(folder + QStringLiteral("/trip_point_%1_temp").arg(i), QByteArray::number(trips[i].second));
        }
    };
    // The folder exists but holds no zones yet, which also reads as cool.
    EXPECT_EQ(SystemDeviceLoad::thermalState(sys.path()), 0);
    zone(0, 45000, {{"passive", 80000}, {"critical", 100000}});
    EXPECT_EQ(SystemDeviceLoad::thermalState(sys.path()), 0);
    // Zones add up in the folder, and the worst one decides. 85000 lies past this zone's passive
    // point of 80000 but below its critical 100000, which gives 2; zone 0 is still cool and does
    // not lower it.
    zone(1, 85000, {{"passive", 80000}, {"critical", 100000}});
    EXPECT_EQ(SystemDeviceLoad::thermalState(sys.path()), 2);
    // This zone has a critical point alone; 101000 is above it, so the result rises to 3.
    zone(2, 101000, {{"critical", 100000}});
    EXPECT_EQ(SystemDeviceLoad::thermalState(sys.path()), 3);
    // Without a thermal folder the machine reads as cool.
    EXPECT_EQ(SystemDeviceLoad::thermalState(sys.filePath(QStringLiteral("absent"))), 0);
}

} // namespace ask_service_test
} // namespace parvolan
