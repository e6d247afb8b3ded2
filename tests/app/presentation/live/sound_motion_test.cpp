// The numbers behind the sound views: a level that rises fast and falls slowly, a view that
// comes alive and fades, motion that stops where it may not run, and the volume slider's scale.

#include "app/presentation/live/velk_sound_clock.h"
#include "app/presentation/live/velk_sound_math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace parvolan;

namespace {

void run(VelkSoundClock& clock, double seconds, double frame = 1.0 / 60) {
    const long frames = std::lround(seconds / frame);
    for (long i = 0; i < frames && clock.running(); ++i)
        clock.advance(frame);
}

} // namespace

TEST(SoundClock, ALevelRisesFastFallsSlowlyAndTheViewFadesOutThenStops) {
    VelkSoundClock clock;
    EXPECT_FALSE(clock.running());
    clock.setInput(1.0);
    clock.setActive(true);
    ASSERT_TRUE(clock.running());
    run(clock, 0.2);
    // Rising at 18 per second: 1 - e^-3.6 of the way in 0.2 s.
    EXPECT_NEAR(clock.level(), 1 - std::exp(-18 * 0.2), 0.02);
    EXPECT_NEAR(clock.presence(), 1 - std::exp(-5 * 0.2), 0.02);
    run(clock, 1.0);
    clock.setInput(0.0);
    const double high = clock.level();
    run(clock, 0.2);
    // Falling at 4 per second.
    EXPECT_NEAR(clock.level(), high * std::exp(-4 * 0.2), 0.02);

    // Stopped: it fades and then holds no ticker.
    clock.setActive(false);
    EXPECT_TRUE(clock.running());
    run(clock, 0.5);
    EXPECT_GT(clock.presence(), 0);
    run(clock, 5.0);
    EXPECT_FALSE(clock.running());
    EXPECT_EQ(clock.presence(), 0);
    EXPECT_EQ(clock.level(), 0);
}

TEST(SoundClock, AStalledFrameIsAShortOneAndHiddenMotionShowsNoLife) {
    VelkSoundClock longFrame;
    VelkSoundClock shortFrame;
    for (VelkSoundClock* clock : {&longFrame, &shortFrame}) {
        clock->setInput(0.8);
        clock->setActive(true);
    }
    longFrame.advance(3.0);
    shortFrame.advance(VelkSoundClock::kLongestFrame);
    EXPECT_DOUBLE_EQ(longFrame.level(), shortFrame.level());
    EXPECT_DOUBLE_EQ(longFrame.t(), VelkSoundClock::kLongestFrame);

    longFrame.setAllowed(false);
    EXPECT_FALSE(longFrame.running());
    EXPECT_EQ(longFrame.level(), 0);
    EXPECT_EQ(longFrame.presence(), 0);
    longFrame.advance(0.05);
    EXPECT_EQ(longFrame.presence(), 0);
    longFrame.setAllowed(true);
    EXPECT_TRUE(longFrame.running());

    // No level at all: the level stays 0 while the view still comes alive.
    VelkSoundClock silent;
    silent.setActive(true);
    run(silent, 1.0);
    EXPECT_EQ(silent.level(), 0);
    EXPECT_GT(silent.presence(), 0.9);
}

TEST(SoundMath, TheVolumeScaleSettlesOnOneHundredPercentAndKeepsItsEnds) {
    struct Case {
        double value;
        double settled;
        const char* text;
    };
    for (const Case& c : {Case{0.95, 1.0, "100%"}, Case{1.05, 1.0, "100%"}, Case{1.2, 1.2, "120%"},
                          Case{1.234, 1.234, "123%"}, Case{1.95 + 0.1, 2.0, "200%"}, Case{0.05 - 0.1, 0.0, "0%"}}) {
        EXPECT_DOUBLE_EQ(VelkSoundMath::settle(c.value, 2.0), c.settled) << c.value;
        EXPECT_EQ(VelkSoundMath::percent(VelkSoundMath::settle(c.value, 2.0)), QString::fromLatin1(c.text)) << c.value;
    }
    EXPECT_EQ(VelkSoundMath::valueAt(40, 0, 2.0), 0);
    EXPECT_DOUBLE_EQ(VelkSoundMath::valueAt(50, 200, 2.0), 0.5);
}

TEST(SoundMath, BarsStandAtRestUntilAliveAndStillMoveWhenSilent) {
    const QVariantList resting = VelkSoundMath::barHeights(3.3, 1.0, 0.0);
    const double idle[] = {0.42, 0.78, 0.58, 0.34};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(resting[i].toDouble(), idle[i]);
    // Silent but alive: the bars keep 30 % of their swing, so two moments differ.
    const QVariantList now = VelkSoundMath::barHeights(0.0, 0.0, 1.0);
    const QVariantList later = VelkSoundMath::barHeights(0.2, 0.0, 1.0);
    EXPECT_NE(now, later);
    for (const QVariant& height : later)
        EXPECT_LE(height.toDouble(), 0.16 + 0.84 * 0.3 + 1e-9);
}
