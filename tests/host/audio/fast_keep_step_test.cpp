// The low-latency player's keep-in-step arithmetic: the frames the ring holds back so that
// capture to sound takes the delay asked for.

#include "host/audio/fast_player.h"

#include <gtest/gtest.h>

namespace parvolan::sound {
namespace {

TEST(FastKeepStep, TheRingKeepsWhatThePacketsAgeAndTheOutputLeaveOfTheDelay) {
    struct Case {
        double keepMs, smoothedAgeMs, outputMs;
        int frames;
    } const cases[] = {
        {150, 20, 30, 4800},   // 100 ms in hand at 48 frames a millisecond
        {150, -1, 30, 5760},   // no packet yet: its age counts as nothing
        {10.03, 0, 0, 481},    // whole frames, cut off
        {400, -1, 0, 12288},   // at most 256 ms
        {40, 20, 30, 0},       // the road alone takes longer than asked: nothing held back
        {0, 20, 30, 0},        // off
        {-5, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkFastPlayer::keepFrames(c.keepMs, c.smoothedAgeMs, c.outputMs), c.frames)
            << c.keepMs << " ms, age " << c.smoothedAgeMs << ", out " << c.outputMs;
}

TEST(FastKeepStep, ThePacketsAgeIsSmoothedSlowlyFromTheFirstOne) {
    EXPECT_DOUBLE_EQ(VelkFastPlayer::smoothedAge(-1, 12), 12);
    EXPECT_DOUBLE_EQ(VelkFastPlayer::smoothedAge(12, 22), 12.1);
    EXPECT_DOUBLE_EQ(VelkFastPlayer::smoothedAge(12.1, 2), 12.1 - 0.101);
}

} // namespace
} // namespace parvolan::sound
