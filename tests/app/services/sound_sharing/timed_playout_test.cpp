// Timed playout against a simulated player on an injected clock: the start with leading silence
// and a fade-in, the rule that decides whether a block starts a new run, starving, the start and
// held splices and their limits, the hard stop, the cut-back of audio queued too far ahead and the
// bounds of the reading rate. A wrong threshold, a splice taken from the wrong error or a rate that
// passes its goal fails one of them.

#include "app/services/sound_sharing/timed_playout.h"

#include "app/services/sound_sharing/audio_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace parvolan;

namespace {

std::vector<std::int16_t> constant(std::int64_t frames, std::int16_t value) {
    return std::vector<std::int16_t>(std::size_t(frames), value);
}

// A 1 kHz tone: 48 frames a period, so a splice that matches the waveform lands on a multiple.
std::int16_t tone(std::int64_t frame) {
    return std::int16_t(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * double(frame % 48) / 48.0)));
}

// The engine's side of one mono output: a 10 ms block of the tone every frame, due `delay` after
// the frame's time (plus `shift`; enough delay that a splice can wait for the frames it needs), and a take every 5 ms into a player of latency `lead` that
// plays what it is given without a gap while it has any.
struct PlayoutRig {
    TimedPlayout playout{1};
    std::int64_t now = 10000000;
    std::int64_t lead = 10000;
    std::int64_t delay = 150000;
    std::int64_t shift = 0;
    std::int64_t nextFrame = now;
    std::int64_t frames = 0;
    double fed = 0;
    double worstRateStep = 0; // beyond the 40 ppm per second it may move
    std::vector<std::int16_t> block = std::vector<std::int16_t>(kPacketFrames);

    std::size_t tick() {
        while (nextFrame <= now) {
            for (int i = 0; i < kPacketFrames; ++i)
                block[std::size_t(i)] = tone(frames + i);
            frames += kPacketFrames;
            playout.add(block, nextFrame + delay + shift);
            nextFrame += kPacketMicros;
        }
        const double feedFrom = std::max(fed, double(now + lead));
        const double rateBefore = playout.rate();
        const auto out = playout.take(now, std::llround(feedFrom), lead);
        const double allowed = 0.00004 * 0.005;
        worstRateStep = std::max(worstRateStep, std::abs(playout.rate() - rateBefore) - allowed);
        EXPECT_LE(std::abs(playout.rate() - 1.0), TimedPlayout::kMaxOffset + 1e-12);
        if (!out.empty())
            fed = feedFrom + double(out.size()) * 1000000.0 / kSampleRate;
        now += 5000;
        return out.size();
    }
    void run(std::int64_t micros) {
        for (const std::int64_t until = now + micros; now < until;)
            tick();
    }
};

} // namespace

TEST(TimedPlayoutTest, EarlyAudioStartsAfterSilenceAndFadesIn) {
    TimedPlayout playout(1);
    const std::int64_t now = 5000000;
    playout.add(constant(4800, 1200), now + 20000);
    const auto out = playout.take(now, now + 10000, 10000);
    ASSERT_EQ(out.size(), 4800u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[479], 0) << "10 ms early: 480 frames of silence";
    EXPECT_EQ(out[480], 0) << "the first frame after a start has gain 0";
    EXPECT_EQ(out[481], 10);
    EXPECT_EQ(out[480 + 60], 600);
    EXPECT_EQ(out[480 + 120], 1200);
    EXPECT_EQ(out[4799], 1200);
    EXPECT_TRUE(playout.playing());
    EXPECT_DOUBLE_EQ(playout.queuedFrames(), 480.0) << "4,320 frames of the audio were written";
}

TEST(TimedPlayoutTest, AJumpInDueTimesStartsANewRunOnlyWhenPlayingTimeMovedOnByHalfOfIt) {
    struct Case {
        std::int64_t jump;
        std::int64_t takenSince;
        bool newRun;
    };
    for (const Case& c : {Case{12500, 30000, false}, Case{40000, 30000, true}, Case{40000, 10000, false}}) {
        TimedPlayout playout(1);
        const std::int64_t t0 = 5000000;
        EXPECT_TRUE(playout.take(t0, t0 + 10000, 10000).empty());
        playout.add(constant(9600, 1000), t0 + 20000);
        ASSERT_EQ(playout.take(t0, t0 + 10000, 10000).size(), 4800u);
        std::int64_t fed = t0 + 110000;
        const auto more = playout.take(t0 + c.takenSince, fed, 10000);
        fed += std::int64_t(more.size()) * 1000000 / kSampleRate;
        playout.add(constant(4800, 2000), t0 + 220000 + c.jump);

        // The player keeps asking every 20 ms until the first run is over or the second is reached.
        const auto restOfFirst = std::size_t(9600 - 4320) - more.size();
        std::vector<std::int16_t> out;
        for (std::int64_t now = t0 + c.takenSince + 20000; playout.playing() && out.size() < restOfFirst + 480; now += 20000) {
            const auto got = playout.take(now, fed, 10000);
            out.insert(out.end(), got.begin(), got.end());
            fed += std::int64_t(got.size()) * 1000000 / kSampleRate;
        }
        if (c.newRun) {
            ASSERT_EQ(out.size(), restOfFirst) << "the first run is played out to its end";
            EXPECT_EQ(out.back(), 0) << "fading out to 0 on its last frame";
            EXPECT_EQ(out[out.size() - 121], 1000);
            EXPECT_FALSE(playout.playing());
        } else {
            ASSERT_GT(out.size(), restOfFirst + 100) << c.jump << " " << c.takenSince;
            EXPECT_EQ(out[restOfFirst - 1], 1000) << "no fade where the run goes on";
            EXPECT_EQ(out[restOfFirst + 50], 2000);
            EXPECT_TRUE(playout.playing());
        }
    }
}

TEST(TimedPlayoutTest, APlayerThatRanDryIsCountedAndRestartedAlignedInTheSameTake) {
    TimedPlayout playout(1);
    const std::int64_t t0 = 5000000;
    playout.add(constant(9600, 1000), t0 + 20000);
    ASSERT_EQ(playout.take(t0, t0 + 10000, 10000).size(), 4800u);
    const std::int64_t now = t0 + 50000;
    const auto out = playout.take(now, now + 10000, 10000);
    EXPECT_EQ(playout.counters().starves, 1u);
    EXPECT_EQ(playout.counters().resyncs, 1u);
    EXPECT_TRUE(playout.playing());
    // Frame 4,320 is due at t0 + 110,000, 50 ms after the emptied player would play it.
    ASSERT_EQ(out.size(), 4800u);
    EXPECT_EQ(out[2399], 0);
    EXPECT_EQ(out[2400], 0);
    EXPECT_EQ(out[2401], 8);
    EXPECT_EQ(out[2400 + 120], 1000);
}

TEST(TimedPlayoutTest, AudioQueuedMoreThanASecondAheadIsCutBackToHalfASecond) {
    TimedPlayout playout(1);
    playout.add(constant(49000, 100), 1000000);
    EXPECT_DOUBLE_EQ(playout.queuedFrames(), 24000.0);
    EXPECT_EQ(playout.counters().dropped, 52u) << "25,000 frames, in whole blocks";
    playout.add(constant(480, 100), 2000000);
    EXPECT_DOUBLE_EQ(playout.queuedFrames(), 24480.0);
}

TEST(TimedPlayoutTest, AStartOffsetOver2MillisecondsIsSplicedAwayAndOneUnderIsSteered) {
    struct Case {
        std::int64_t offset;
        bool splice;
    };
    for (const Case& c : {Case{1500, false}, Case{2500, true}}) {
        PlayoutRig rig;
        while (!rig.playout.playing())
            rig.tick();
        // From here on every block is due earlier than the one before it continues: heard late.
        rig.shift = -c.offset;
        rig.run(2000000);
        EXPECT_EQ(rig.playout.counters().startSplices, c.splice ? 1u : 0u) << c.offset;
        EXPECT_EQ(rig.playout.counters().heldSplices, 0u);
        EXPECT_EQ(rig.playout.counters().resyncs, 0u);
        if (c.splice) {
            // 120 frames were asked for, half a period of the tone out of phase; of the two
            // matches 24 frames either side, the one ahead is tried first.
            EXPECT_EQ(rig.playout.lastSpliceFrames(), 144);
        }
        EXPECT_LT(std::abs(rig.playout.errorUs()), c.splice ? 600.0 : 1500.0) << c.offset;
        EXPECT_LE(rig.worstRateStep, 1e-12);
    }
}

TEST(TimedPlayoutTest, AStableOffsetOver12MillisecondsIsSplicedAtMostOnceASecond) {
    PlayoutRig rig;
    rig.run(1000000);
    ASSERT_EQ(rig.playout.counters().startSplices, 0u);
    rig.shift = -20000;
    std::vector<std::int64_t> splicedAt;
    for (const std::int64_t until = rig.now + 3000000; rig.now < until;) {
        const auto before = rig.playout.counters().heldSplices;
        rig.tick();
        if (rig.playout.counters().heldSplices != before) {
            splicedAt.push_back(rig.now);
            if (splicedAt.size() == 1)
                rig.shift = -40000; // 20 ms more at once: held again, but not spliced within 1 s
        }
    }
    ASSERT_EQ(splicedAt.size(), 2u);
    EXPECT_EQ(rig.playout.lastSpliceFrames(), 960) << "20 ms, and in the tone's phase already";
    EXPECT_GE(splicedAt[1] - splicedAt[0], 1000000);
    EXPECT_LT(splicedAt[1] - splicedAt[0], 1400000);
    EXPECT_EQ(rig.playout.counters().resyncs, 2u) << "a held splice counts as a resync";
    EXPECT_EQ(rig.playout.counters().starves, 0u);
    EXPECT_LT(std::abs(rig.playout.errorUs()), 1000.0);
    EXPECT_LE(rig.worstRateStep, 1e-12);
}

TEST(TimedPlayoutTest, AHeldSpliceWithoutRoomToWaitForItsFramesStopsAndRestartsAligned) {
    PlayoutRig rig;
    // 60 ms of delay leaves the player too little to wait for the 1,664 frames a 20 ms splice reads.
    rig.delay = 60000;
    rig.run(1000000);
    rig.shift = -20000;
    rig.run(1000000);
    EXPECT_EQ(rig.playout.counters().heldSplices, 0u);
    EXPECT_EQ(rig.playout.counters().resyncs, 1u) << "ended hard, once";
    EXPECT_EQ(rig.playout.counters().starves, 0u);
    EXPECT_TRUE(rig.playout.playing());
    EXPECT_LT(std::abs(rig.playout.errorUs()), 1000.0) << "aligned again";
}

TEST(TimedPlayoutTest, AnErrorOver75MillisecondsStopsAtOnceAndTheNextTakeRestartsAligned) {
    PlayoutRig rig;
    rig.delay = 200000;
    rig.run(1000000);
    ASSERT_TRUE(rig.playout.playing());
    rig.shift = -80000;
    std::size_t last = 0;
    while (rig.playout.playing()) {
        last = rig.tick();
        ASSERT_LT(rig.now, 13000000);
    }
    EXPECT_LE(last, 120u) << "at most 120 more frames, faded out";
    EXPECT_EQ(rig.playout.counters().resyncs, 1u);
    const auto dropped = rig.playout.counters().dropped;
    EXPECT_GT(rig.tick(), 0u);
    EXPECT_TRUE(rig.playout.playing()) << "restarted in the next take";
    EXPECT_EQ(rig.playout.counters().dropped - dropped, 8u) << "80 ms of late audio skipped";
    rig.run(1000000);
    EXPECT_EQ(rig.playout.counters().resyncs, 1u);
    EXPECT_LT(std::abs(rig.playout.errorUs()), 1000.0);
}

TEST(TimedPlayoutTest, ARunThatGoesOnKeeps123FramesBackAndOneThatEndsIsPlayedOut) {
    // Audio due just as the player will hear it: with 2,400 frames (50 ms beyond the latency) the
    // run goes on and 120 + 3 frames stay for interpolation and a fade-out; 1,000 frames (under
    // 25 ms) are played out to the end at once.
    struct Case {
        std::int64_t frames;
        std::size_t taken;
    };
    for (const Case& c : {Case{2400, 2277}, Case{1000, 1000}}) {
        TimedPlayout playout(1);
        const std::int64_t now = 5000000;
        playout.add(constant(c.frames, 1200), now + 10000);
        const auto out = playout.take(now, now + 10000, 10000);
        EXPECT_EQ(out.size(), c.taken) << c.frames;
        EXPECT_EQ(playout.playing(), c.frames == 2400) << c.frames;
    }
}

TEST(TimedPlayoutTest, AStartSpliceLeavesWhatItsWaveformMatchDidNotRemoveAsError) {
    PlayoutRig rig;
    while (!rig.playout.playing())
        rig.tick();
    rig.shift = -2500;
    while (rig.playout.counters().startSplices == 0) {
        rig.tick();
        ASSERT_LT(rig.now, 12000000);
    }
    // 2,500 us were asked for and the tone's phase chose 144 frames (3,000 us): 500 us too far.
    ASSERT_EQ(rig.playout.lastSpliceFrames(), 144);
    EXPECT_NEAR(rig.playout.errorUs(), -500.0, 30.0);
}

TEST(TimedPlayoutTest, AudioHeardEarlyIsSplicedBackwardsOverTheFramesKeptBehind) {
    // Blocks suddenly due later: the frames at the reading position are heard early, and the
    // held splice jumps back into what was already played. 74 ms, just short of a hard stop, is
    // the farthest back a splice can go: it reads 3,552 + 96 + 2 frames behind the position.
    struct Case {
        std::int64_t later;
        std::int64_t frames;
    };
    for (const Case& c : {Case{70000, -3360}, Case{74000, -3552}}) {
        PlayoutRig rig;
        rig.run(1000000);
        ASSERT_TRUE(rig.playout.playing());
        rig.shift = c.later;
        rig.run(1000000);
        EXPECT_EQ(rig.playout.counters().heldSplices, 1u) << c.later;
        EXPECT_EQ(rig.playout.lastSpliceFrames(), c.frames) << "back, in the tone's phase";
        EXPECT_EQ(rig.playout.counters().resyncs, 1u) << "the splice only, no hard stop";
        EXPECT_EQ(rig.playout.counters().starves, 0u);
        EXPECT_TRUE(rig.playout.playing());
        EXPECT_LT(std::abs(rig.playout.errorUs()), 1000.0);
    }
}

TEST(TimedPlayoutTest, TheRateFollowsTheSmoothedErrorWithItsGainsAndGlide) {
    // A steady stream, then every block due `early` earlier: heard that much late, below any
    // splice. The smoothed error takes dt / (dt + 1 s) of each new error; the rate's goal is
    // 0.00000005 of it plus an integral growing by 0.000000000625 of it per second, which stops
    // growing while the two together would pass 300 ppm (the larger case reaches that), and the
    // rate glides there by at most 40 ppm per second. Checked take by take from the error the
    // playout reports.
    struct Case {
        std::int64_t early;
        int takes;
    };
    for (const Case& c : {Case{1000, 300}, Case{6500, 2400}}) {
        PlayoutRig rig;
        rig.run(2000000);
        ASSERT_TRUE(rig.playout.playing());
        rig.tick();
        double integ = (rig.playout.rate() - 1.0) - rig.playout.errorUs() * 0.00000005;
        rig.shift = -c.early;
        const double dts = 0.005;
        double biggestEmaStep = 0.0;
        int glided = 0;
        int reached = 0;
        int held = 0;
        for (int take = 0; take < c.takes; ++take) {
            const double rateBefore = rig.playout.rate();
            const double emaBefore = rig.playout.errorUs();
            rig.tick();
            const double ema = rig.playout.errorUs();
            biggestEmaStep = std::max(biggestEmaStep, ema - emaBefore);
            const double next = integ + 0.000000000625 * ema * dts;
            if (std::abs(ema * 0.00000005 + next) <= TimedPlayout::kMaxOffset)
                integ = std::clamp(next, -TimedPlayout::kMaxOffset, TimedPlayout::kMaxOffset);
            else
                ++held;
            const double goal =
                std::clamp(ema * 0.00000005 + integ, -TimedPlayout::kMaxOffset, TimedPlayout::kMaxOffset);
            const double step = std::clamp(goal - (rateBefore - 1.0), -0.00004 * dts, 0.00004 * dts);
            (std::abs(step) == 0.00004 * dts ? glided : reached) += 1;
            ASSERT_NEAR(rig.playout.rate(), rateBefore + step, 1e-12) << c.early << " us, take " << take;
        }
        EXPECT_GT(glided, 0);
        EXPECT_GT(reached, 0);
        EXPECT_EQ(held > 0, c.early == 6500) << held;
        EXPECT_NEAR(biggestEmaStep, double(c.early) * 5000.0 / 1005000.0, 0.15) << "a time constant of one second";
        EXPECT_EQ(rig.playout.counters().heldSplices + rig.playout.counters().startSplices, 0u);
        EXPECT_EQ(rig.playout.counters().resyncs, 0u);
    }
}

TEST(TimedPlayoutTest, ARetimeOfAMillisecondOrMoreIsSplicedAtOnceAndASmallerOneIsSteered) {
    // The owner moves its timing (the queued blocks and every later one) by `later`: the frames at
    // the reading position are heard that much early (or late), known exactly, so the splice comes
    // within the next takes instead of after a held offset of 12 ms.
    struct Case {
        std::int64_t later;
        std::int64_t frames; // the splice the tone's phase allows nearest to the move
    };
    for (const Case& c : {Case{5000, -240}, Case{-5000, 240}, Case{1300, -48}, Case{600, 0}}) {
        PlayoutRig rig;
        rig.run(1000000);
        ASSERT_TRUE(rig.playout.playing());
        const double before = rig.playout.errorUs();
        rig.shift += c.later;
        rig.playout.retime(c.later);
        EXPECT_NEAR(rig.playout.errorUs() - before, -double(c.later), 1e-6) << "the error moves with it at once";
        rig.run(100000);
        const TimedPlayout::Counters& n = rig.playout.counters();
        EXPECT_EQ(n.retimeSplices, c.frames != 0 ? 1u : 0u) << c.later;
        EXPECT_EQ(n.heldSplices + n.startSplices + n.resyncs + n.starves, 0u) << c.later;
        if (c.frames != 0) {
            EXPECT_EQ(rig.playout.lastSpliceFrames(), c.frames) << c.later;
        }
        // What the splice's waveform match left, within half a millisecond, is steered.
        EXPECT_LT(std::abs(rig.playout.errorUs()), c.frames != 0 ? 500.0 : 700.0) << c.later;
        rig.run(2000000);
        EXPECT_EQ(n.retimeSplices, c.frames != 0 ? 1u : 0u) << "once";
        EXPECT_EQ(n.heldSplices + n.resyncs, 0u) << c.later;
    }
}

TEST(TimedPlayoutTest, ARetimeDuringAHeldSpliceIsTakenOnceThatSpliceEnds) {
    PlayoutRig rig;
    rig.run(1000000);
    rig.shift = -20000;
    while (rig.playout.counters().heldSplices == 0 && rig.playout.errorUs() > -100000) {
        rig.tick();
        // The move comes while the splice for the held offset is under way.
        if (rig.playout.lastSpliceFrames() != 0 && rig.playout.counters().retimeSplices == 0 && rig.shift == -20000) {
            rig.shift += 4000;
            rig.playout.retime(4000);
        }
        ASSERT_LT(rig.now, 13000000);
    }
    ASSERT_EQ(rig.shift, -16000) << "the move came during the splice";
    rig.run(300000);
    EXPECT_EQ(rig.playout.counters().retimeSplices, 1u);
    EXPECT_EQ(rig.playout.counters().heldSplices, 1u);
    EXPECT_LT(std::abs(rig.playout.errorUs()), 600.0);
}
