/*
 * Checks how several live features are presented and controlled as one set, and how a device name
 * is shortened for display. The fixture supplies a speaker and a screen double, and the tests add
 * the speaker first, so an order that comes from adding can be told from one that comes from the
 * tiles. The doubles count the calls that reach them and can delay or fail a stop, which lets the
 * tests watch the sequence inside stopEverything.
 */
#include "app/services/live/live_things.h"

#include "tests/support/test_env.h"
#include "tests/support/test_live_thing.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace live_things_test {

using test::TestLiveThing;

// The maker goes when at least two words follow: "Samsung Galaxy S23" loses it, "Samsung S23" does
// not. Matching ignores case, and a name that is shortened also has its spaces collapsed.
// "Fairphone" stays although two words follow it.
TEST(ShortDeviceName, DropsAKnownMakerOnlyBeforeTwoMoreWords) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"Samsung Galaxy S23", "Galaxy S23"},
        {"  google   Pixel  8 Pro ", "Pixel 8 Pro"},
        {"Pixel 8", "Pixel 8"},
        {"Samsung S23", "Samsung S23"},
        {"Fairphone Phone 5", "Fairphone Phone 5"},
        {" Ana's laptop ", " Ana's laptop "}, // kept as given, untrimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortDeviceName(QString::fromUtf8(c.given)), QString::fromUtf8(c.shown)) << c.given;
}

class LiveThingsTest : public ::testing::Test {
protected:
    // Starts empty for each test, since gtest builds a new fixture every time; a test adds the
    // features it needs.
    LiveThings things;
    std::shared_ptr<TestLiveThing> sound = std::make_shared<TestLiveThing>(DeviceAbility::Speaker, "Speaker");
    std::shared_ptr<TestLiveThing> screen = std::make_shared<TestLiveThing>(DeviceAbility::Screen, "Screen");
};

TEST_F(LiveThingsTest, TilesKeepTheirOrderWhicheverFeatureJoinedFirst) {
    things.add(sound);
    things.add(screen);
    const auto abilities = things.abilities(QStringLiteral("p1"));
    ASSERT_EQ(abilities.size(), 2);
    EXPECT_EQ(abilities[0].ability, DeviceAbility::Screen);
    EXPECT_EQ(abilities[1].ability, DeviceAbility::Speaker);
}

TEST_F(LiveThingsTest, AClickReachesTheFeatureThatOffersTheAbility) {
    things.add(sound);
    things.add(screen);
    QSignalSpy changed(&things, &LiveThings::changed);
    things.act(DeviceAbility::Screen, QStringLiteral("p1"), QStringLiteral("Pixel 8"), QStringLiteral("phone"));
    EXPECT_EQ(screen->acts, 1);
    EXPECT_EQ(sound->acts, 0);
    EXPECT_TRUE(screen->on());
    // At least one signal is required; the exact number is left open.
    EXPECT_GE(changed.count(), 1);
    // One that nothing offers does nothing.
    things.act(DeviceAbility::Calls, QStringLiteral("p1"), QStringLiteral("Pixel 8"), QStringLiteral("phone"));
    // The sum is still the one act from the click on Screen, so the Calls request reached neither
    // double.
    EXPECT_EQ(screen->acts + sound->acts, 1);
}

TEST_F(LiveThingsTest, ALendATileAlreadyShowsIsNoCard) {
    things.add(sound);
    sound->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    sound->lend(QStringLiteral("Pixel 8 is playing on your speaker"), DeviceAbility::Speaker);
    // The lend is tied to Speaker, so a shown Speaker tile already covers it; with just a Screen
    // tile shown it comes back as one entry.
    EXPECT_TRUE(things.lendsTo(QStringLiteral("p1"), {DeviceAbility::Speaker}).isEmpty());
    ASSERT_EQ(things.lendsTo(QStringLiteral("p1"), {DeviceAbility::Screen}).size(), 1);
    EXPECT_TRUE(things.lendsTo(QStringLiteral("p2"), {}).isEmpty());
}

TEST_F(LiveThingsTest, LiveNamesNameEachDeviceOnceInShortForm) {
    things.add(sound);
    things.add(screen);
    EXPECT_TRUE(things.liveNames().isEmpty());
    screen->start(QStringLiteral("p1"), QStringLiteral("Samsung Galaxy S23"));
    sound->start(QStringLiteral("p2"), QStringLiteral("Pixel 8"));
    sound->lend(QStringLiteral("Pixel 8 is hearing your sound"));
    // The sound comes first though the screen started earlier, so the order is not that of
    // starting. Pixel 8 has both a running sound and a lend but is listed once.
    EXPECT_EQ(things.liveNames(), (QStringList{QStringLiteral("Pixel 8"), QStringLiteral("Galaxy S23")}));
}

TEST_F(LiveThingsTest, StopEverythingStopsEachInTurnEvenWhenTheFirstTakesLong) {
    things.add(sound);
    things.add(screen);
    sound->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    sound->lend(QStringLiteral("Pixel 8 is hearing your sound"));
    screen->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    sound->hold = true;
    bool done = false;
    // The lambda takes references as parameters instead of capturing them: parameters live in the
    // coroutine frame, while captures would vanish with the temporary lambda at the end of this
    // statement.
    auto stop = [](LiveThings& all, bool& finished) -> QCoro::Task<void> {
        co_await all.stopEverything();
        finished = true;
    }(things, done);
    // Lets the stop run until it hangs on the held sound, so the counts below show the state
    // halfway through.
    test::drainEvents();
    EXPECT_EQ(sound->stops, 1);
    EXPECT_EQ(screen->stops, 0) << "the picture waits until the sound has stopped";
    sound->release();
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(screen->stops, 1);
    EXPECT_FALSE(sound->on());
    EXPECT_FALSE(sound->lending());
    EXPECT_FALSE(screen->on());
    EXPECT_TRUE(things.liveNames().isEmpty());
}

TEST_F(LiveThingsTest, AFeatureThatFailsToStopLeavesTheOthersStopping) {
    things.add(sound);
    things.add(screen);
    sound->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    screen->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    sound->failStop = true;
    // The sound's own state after its failed stop is not checked, just that the screen after it
    // was still reached.
    test::await(things.stopEverything());
    EXPECT_FALSE(screen->on());
}

} // namespace live_things_test
} // namespace parvolan
