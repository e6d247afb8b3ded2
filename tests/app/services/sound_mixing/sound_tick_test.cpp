/*
 * Drives the sound tick by hand to pin down when frames are mixed, when the slower steps run, and
 * what a throwing step may affect. Most tick tests set a fake clock and then call debugTick, so
 * each expected time follows from numbers in the test; one test uses the real timer. The remaining
 * tests cover the hand-over to idle, which stops the tick and empties the meters, and how stored
 * and published levels decay.
 */
#include "app/services/sound_mixing/sound_idle.h"
#include "app/services/sound_mixing/sound_levels.h"
#include "app/services/sound_mixing/sound_tick.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvolan {
namespace {

// The tick on a clock the test moves, with every step writing down that it ran.
struct TickedEngine {
    std::int64_t now = 0;
    std::vector<std::int64_t> frames;
    QStringList ran;
    // Keep this member last: its steps write to the members above through the captured this.
    // Copying the struct would leave the lambdas pointing at the original.
    SoundTick tick{steps(), [this] { return now; }};

    SoundTickSteps steps() {
        SoundTickSteps s;
        s.frame = [this](std::int64_t t) { frames.push_back(t); };
        // Only the name's pointer is captured, which is enough because callers pass string
        // literals.
        const auto note = [this](const char* name) { return [this, name] { ran.append(QString::fromLatin1(name)); }; };
        s.adaptMargin = note("margin");
        s.sayNeeds = note("needs");
        s.sayHeard = note("heard");
        s.syncSteps = note("steps");
        s.relax = note("relax");
        s.ownSync = note("own");
        s.meters = note("meters");
        return s;
    }
    // Clears the frames but not ran, so step names pile up over several ticks until a test clears
    // them.
    std::vector<std::int64_t> tickAt(std::int64_t at) {
        now = at;
        frames.clear();
        tick.debugTick();
        return frames;
    }
};

TEST(SoundTick, AStalledLoopMixesAtMostSixFramesAndTimesTheNextFromItsTick) {
    TickedEngine engine;
    using Frames = std::vector<std::int64_t>;
    EXPECT_EQ(engine.tickAt(1'000), Frames{1'000}) << "the first tick mixes at once";
    EXPECT_EQ(engine.tickAt(6'000), Frames{});
    EXPECT_EQ(engine.tickAt(11'000), Frames{11'000});
    // 100 ms without a tick: ten frames are due, six are mixed and the rest are dropped.
    EXPECT_EQ(engine.tickAt(121'000), (Frames{21'000, 31'000, 41'000, 51'000, 61'000, 71'000}));
    // The frames from 81'000 to 111'000 are skipped for good. The schedule restarts at the stalled
    // tick's own time, which was not mixed yet, so the tick at 126'000 mixes 121'000.
    EXPECT_EQ(engine.tick.nextFrameTime(), 121'000);
    EXPECT_EQ(engine.tickAt(126'000), Frames{121'000});
    EXPECT_EQ(engine.tickAt(131'000), Frames{131'000});
    // A tick a little late catches up by two frames.
    EXPECT_EQ(engine.tickAt(152'000), (Frames{141'000, 151'000}));

    engine.tick.stop();
    EXPECT_FALSE(engine.tick.nextFrameTime().has_value());
    // A schedule kept across the stop would have caught up from 161'000 with several frames.
    EXPECT_EQ(engine.tickAt(500'000), Frames{500'000}) << "after a stop the clock starts afresh";
}

TEST(SoundTick, SlowerStepsRunInTheirOrderEveryHalfSecondAndMetersEverySeventyMs) {
    TickedEngine engine;
    engine.tickAt(60'000);
    EXPECT_TRUE(engine.ran.isEmpty());
    engine.tickAt(70'001);
    EXPECT_EQ(engine.ran, QStringList{"meters"});
    engine.ran.clear();
    engine.tickAt(140'001);
    EXPECT_TRUE(engine.ran.isEmpty()) << "exactly 70 ms is not more than 70 ms";
    // Both intervals count from time 0 here: 500'001 is past the half second, and the meters last
    // ran at 70'001.
    engine.tickAt(500'001);
    EXPECT_EQ(engine.ran, (QStringList{"margin", "needs", "heard", "steps", "relax", "own", "meters"}));
    engine.ran.clear();
    // 399'999 µs after the slower steps last ran is short of half a second, but well over the
    // meters' 70 ms.
    engine.tickAt(900'000);
    EXPECT_EQ(engine.ran, QStringList{"meters"});
}

TEST(SoundTick, AFailingStepNeitherStopsTheOthersNorTheNextTick) {
    std::int64_t now = 0;
    QStringList fed;
    int frames = 0;
    SoundTickSteps steps;
    steps.frame = [&](std::int64_t) {
        ++frames;
        throw std::runtime_error("a broken stream");
    };
    steps.feeds = [&] {
        return std::vector<NamedStep>{
            {QStringLiteral("speaker"), [&] { throw std::runtime_error("player gone"); }},
            {QStringLiteral("virtualMic"), [&] { fed.append(QStringLiteral("virtualMic")); }},
        };
    };
    steps.adaptMargin = [] { throw std::logic_error("margin"); };
    bool needs = false;
    steps.sayNeeds = [&] { needs = true; };
    SoundTick tick(steps, [&] { return now; });

    now = 600'000;
    tick.debugTick();
    now = 620'000;
    tick.debugTick();
    // One frame at 600'000, then 610'000 and 620'000 on the second tick: a frame that throws still
    // moves the schedule on.
    EXPECT_EQ(frames, 3) << "every due frame was tried although each failed";
    EXPECT_EQ(fed, (QStringList{"virtualMic", "virtualMic"}));
    EXPECT_TRUE(needs);
    // Throws an int, so the guard must catch more than std::exception.
    EXPECT_FALSE(tick.guard(QStringLiteral("x"), [] { throw 1; }));
    EXPECT_TRUE(tick.guard(QStringLiteral("x"), [] {}));
}

TEST(SoundTick, TheTimerTicksOnItsOwnOnceStarted) {
    int frames = 0;
    SoundTickSteps steps;
    steps.frame = [&](std::int64_t) { ++frames; };
    SoundTick tick(steps);
    tick.startTicking();
    // A second start must be harmless: the single stop below still ends the ticking.
    tick.startTicking();
    EXPECT_TRUE(tick.isTicking());
    EXPECT_TRUE(test::runUntil([&] { return frames >= 3; }));
    tick.stop();
    EXPECT_FALSE(tick.isTicking());
}

TEST(SoundIdle, TheClockStopsAndTheMetersEmptyOnlyWhenNothingIsLeft) {
    SoundTick tick(SoundTickSteps{}, [] { return std::int64_t(0); });
    SoundLevels levels;
    const std::vector<std::int16_t> loud(960, 8000);
    // Each activity sets one flag alone, proving that any of the three keeps the clock and meters
    // alive.
    for (const SoundActivity busy : {SoundActivity{true, false, false}, SoundActivity{false, true, false},
                                     SoundActivity{false, false, true}}) {
        tick.startTicking();
        levels.meter(QStringLiteral("/speaker"), loud);
        levels.publish();
        EXPECT_FALSE(maybeIdle(busy, tick, levels));
        EXPECT_TRUE(tick.isTicking());
        EXPECT_FALSE(levels.published().isEmpty());
    }
    int changes = 0;
    // Connected only after the loop, so its publications are not counted. The clock still runs and
    // the meters are still full here.
    QObject::connect(&levels, &SoundLevels::changed, [&] { ++changes; });
    EXPECT_TRUE(maybeIdle(SoundActivity{}, tick, levels));
    EXPECT_FALSE(tick.isTicking());
    EXPECT_TRUE(levels.published().isEmpty());
    EXPECT_EQ(levels.stored(QStringLiteral("/speaker")), 0.0);
    EXPECT_EQ(changes, 1) << "the pages hear of the empty meters";
}

TEST(SoundLevels, ALevelFallsByAFifthPerFrameAndEachPublicationLetsItFallFurther) {
    SoundLevels levels;
    const std::vector<std::int16_t> loud(960, 16384);
    const std::vector<std::int16_t> silent(960, 0);
    const double full = AudioMix::level(loud);
    levels.meter(QStringLiteral("a/mic"), loud);
    EXPECT_DOUBLE_EQ(levels.stored(QStringLiteral("a/mic")), full);
    levels.meter(QStringLiteral("a/mic"), silent);
    EXPECT_DOUBLE_EQ(levels.stored(QStringLiteral("a/mic")), 0.8 * full);
    levels.publish();
    EXPECT_DOUBLE_EQ(levels.published().value(QStringLiteral("a/mic")), 0.8 * full);
    // Publishing hands out the level first and then lowers the stored one to 0.7 of it: 0.8 x 0.7
    // = 0.56.
    EXPECT_DOUBLE_EQ(levels.stored(QStringLiteral("a/mic")), 0.56 * full);
    // A louder frame takes over at once.
    levels.meter(QStringLiteral("a/mic"), loud);
    EXPECT_DOUBLE_EQ(levels.stored(QStringLiteral("a/mic")), full);
}

} // namespace
} // namespace parvolan
