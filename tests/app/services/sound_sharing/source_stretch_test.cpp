// The stretch over a real jitter buffer on an injected clock: priming, pass-through at rate 1,
// the drain and restart when the buffer runs dry, and both kinds of skip with their sizes, which
// a wrong smoothing constant, a skip taken from the wrong error or a depth window of the wrong
// length would change.

#include "app/services/sound_sharing/source_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace parvolan;

namespace {

// Mono packets whose frames count on from the stream's start (wrapping at 4,000), packet times
// 10 ms apart from 0, played at packet time + 50 ms on the receiver's clock.
struct StretchRig {
    JitterBuffer jitter{1};
    SourceStretch stretch{jitter, [](std::int64_t time, std::int64_t) { return std::optional<std::int64_t>(time); }};
    std::uint32_t sent = 0;
    std::int64_t block = 0;
    std::int64_t clockShift = 0;
    // Every other packet arrives this much late: the buffer's jitter, and so its target, rise.
    std::int64_t arrivalJitter = 0;

    static std::int16_t sample(std::int64_t frame) { return std::int16_t(frame % 4000); }

    void send() {
        AudioPacket p;
        p.seq = sent;
        p.time = std::int64_t(sent) * kPacketMicros;
        p.channels = 1;
        p.samples.resize(kPacketFrames);
        for (int f = 0; f < kPacketFrames; ++f)
            p.samples[std::size_t(f)] = sample(std::int64_t(sent) * kPacketFrames + f);
        jitter.push(p, p.time + (sent % 2 == 1 ? arrivalJitter : 0));
        ++sent;
    }
    // One engine frame with `waiting` packets in the buffer before it.
    std::optional<std::span<const std::int16_t>> frame(int waiting) {
        while (jitter.depth() < waiting)
            send();
        const std::int64_t now = block * kPacketMicros + 50000 + clockShift;
        ++block;
        return stretch.pop(now);
    }
};

} // namespace

TEST(SourceStretchTest, PrimesOnTheTargetThenPassesFramesThroughAtRateOne) {
    StretchRig rig;
    rig.send();
    EXPECT_FALSE(rig.stretch.pop(0)) << "below the buffer's target";
    rig.send();
    rig.send();
    EXPECT_FALSE(rig.stretch.pop(10000)) << "ready: reading starts with the next call";
    EXPECT_EQ(rig.jitter.depth(), 3);
    for (int b = 0; b < 2; ++b) {
        const auto out = rig.stretch.pop(20000 + b * 10000);
        ASSERT_TRUE(out);
        EXPECT_EQ(rig.jitter.depth(), 2 - b) << "one packet per block while fewer than 483 frames are ahead";
        // Four silent frames lead, and the buffer faded its first block in over 120 frames.
        for (int i = b == 0 ? 124 : 0; i < kPacketFrames; ++i)
            ASSERT_EQ((*out)[std::size_t(i)], StretchRig::sample(b * kPacketFrames + i - 4)) << b << " " << i;
    }
    EXPECT_EQ(rig.stretch.rate(), 1.0);
}

TEST(SourceStretchTest, ADryBufferIsPlayedOutAndTheStretchStartsOver) {
    StretchRig rig;
    for (int b = 0; b < 20; ++b)
        rig.frame(3);
    ASSERT_EQ(rig.stretch.counters().restarts, 0u);
    // No more packets: the buffer empties, conceals once, then has nothing.
    int played = 0;
    while (rig.stretch.counters().restarts == 0) {
        ASSERT_TRUE(rig.frame(0));
        ASSERT_LT(++played, 10);
    }
    EXPECT_EQ(rig.jitter.counters().underruns, 1u);
    EXPECT_FALSE(rig.stretch.lateUs()) << "the baseline is measured anew";
    EXPECT_FALSE(rig.frame(0));
    EXPECT_FALSE(rig.frame(4)) << "ready once the raised target of 4 waits";
    EXPECT_TRUE(rig.frame(4));
    // How late it plays now is known from the first block read past the silent lead-in, long
    // before the second of levels the new baseline is measured over.
    EXPECT_TRUE(rig.frame(4));
    ASSERT_TRUE(rig.stretch.lateUs());
    EXPECT_FALSE(rig.stretch.settled());
    const std::int64_t early = *rig.stretch.lateUs();
    for (int b = 0; b < 120; ++b)
        ASSERT_TRUE(rig.frame(4));
    ASSERT_TRUE(rig.stretch.settled());
    EXPECT_NEAR(double(*rig.stretch.lateUs()), double(early), 50.0) << "the same delay, settled";
}

TEST(SourceStretchTest, ADelayGrownBy20MillisecondsIsSkippedOnceItsErrorPasses720Frames) {
    StretchRig rig;
    for (int b = 0; b < 300; ++b)
        ASSERT_TRUE(rig.frame(4) || b < 2);
    ASSERT_TRUE(rig.stretch.lateUs());
    const std::int64_t settled = *rig.stretch.lateUs();
    // The clock here jumps 20 ms ahead: every frame now plays 960 frames later than it did.
    rig.clockShift = 20000;
    std::int64_t before = 0;
    int blocks = 0;
    while (rig.stretch.counters().skips == 0) {
        before = *rig.stretch.lateUs();
        ASSERT_TRUE(rig.frame(4));
        ASSERT_LT(++blocks, 2000);
    }
    const std::int64_t after = *rig.stretch.lateUs();
    // How late it plays had followed the 20 ms within half a second or so, less what the
    // steering took back meanwhile; the smoothed error had climbed just past 720 frames (15 ms)
    // when the skip came, and the skip takes round(err) of it, not the whole 960.
    EXPECT_GT(before - settled, 18500);
    EXPECT_LT(before - settled, 20100);
    EXPECT_NEAR(double(before - after), 15020.0, 60.0);
    EXPECT_GT(blocks, 400) << "the error is smoothed over seconds";
    double fastest = 1.0;
    for (int b = 0; b < 1000; ++b) {
        ASSERT_TRUE(rig.frame(4));
        fastest = std::max(fastest, rig.stretch.rate());
        ASSERT_LE(std::abs(rig.stretch.rate() - 1.0), SourceStretch::kMaxOffset);
    }
    EXPECT_EQ(rig.stretch.counters().skips, 1u) << "the rest is steered away";
    EXPECT_GT(fastest, 1.00001);
}

TEST(SourceStretchTest, HowLateItPlaysFollowsAMovedDelayWithinHalfASecond) {
    // Told to the device that plays its own copy in step: a report that trailed by seconds would
    // leave the two that far apart while the delay moves.
    StretchRig rig;
    for (int b = 0; b < 150; ++b)
        ASSERT_TRUE(rig.frame(3) || b < 2);
    ASSERT_TRUE(rig.frame(3));
    const std::int64_t settled = *rig.stretch.lateUs();
    rig.clockShift = 5000;
    for (const auto& [blocks, least] : {std::pair{50, 3000}, std::pair{150, 4700}}) {
        while (rig.block < 152 + blocks)
            ASSERT_TRUE(rig.frame(3));
        EXPECT_GT(*rig.stretch.lateUs() - settled, least) << blocks << " blocks after";
        EXPECT_LT(*rig.stretch.lateUs() - settled, 5100) << blocks << " blocks after";
    }
    EXPECT_EQ(rig.stretch.counters().skips, 0u);
}

TEST(SourceStretchTest, PacketsWaitingBeyondTheTargetForAWholeWindowAreSkipped) {
    StretchRig rig;
    std::int64_t last = 0;
    std::int64_t drop = 0;
    for (int b = 0; b < 400 && rig.stretch.counters().skips == 0; ++b) {
        ASSERT_TRUE(rig.frame(6) || b < 2);
        if (const auto late = rig.stretch.lateUs()) {
            drop = last - *late;
            last = *late;
        }
    }
    ASSERT_EQ(rig.stretch.counters().skips, 1u);
    EXPECT_EQ(rig.jitter.target(), 2);
    // At least five waited throughout: two packets beyond target + 1, so 960 frames go.
    EXPECT_NEAR(double(drop), 20000.0, 100.0);
}

TEST(SourceStretchTest, TheRateFollowsTheSteeringGainsAndStepsAtMostFourTenthsOfAPartPerMillion) {
    // After settling, the clock jumps by `shift`, so every level reads that much later. The rate a
    // block is read at follows from the steering's numbers: the error smoothed by 0.01 / 4.01, a
    // proportional part of error / 1,200,000, an integral part growing by error / 12,000,000,000 per
    // block, and at most 0.4 ppm of change per block. The faster reading itself lowers the level
    // it measures next, which the model below carries along.
    struct Case {
        std::int64_t shiftUs;
        int blocks;
    };
    for (const Case& c : {Case{200, 1000}, Case{10000, 300}}) {
        StretchRig rig;
        for (int b = 0; b < 150; ++b)
            ASSERT_TRUE(rig.frame(3) || b < 2);
        ASSERT_TRUE(rig.stretch.settled());
        ASSERT_EQ(rig.stretch.rate(), 1.0);
        rig.clockShift = c.shiftUs;
        const double shift = double(c.shiftUs) * 48000.0 / 1000000.0;
        double err = 0.0;
        double integ = 0.0;
        double offset = 0.0;
        double ahead = 0.0; // frames read beyond the nominal position by the faster rate
        int stepLimited = 0;
        for (int b = 1; b <= c.blocks; ++b) {
            const double e = shift - ahead;
            err += (e - err) * 0.01 / 4.01;
            const double p = err / 1200000.0;
            const double i = integ + err / 12000000000.0;
            if (std::abs(p + i) <= 0.0003)
                integ = i;
            const double goal = std::clamp(p + integ, -0.0003, 0.0003);
            const double step = std::clamp(goal - offset, -0.0000004, 0.0000004);
            stepLimited += std::abs(step) == 0.0000004 ? 1 : 0;
            offset += step;
            ahead += offset * kPacketFrames;
            ASSERT_TRUE(rig.frame(3));
            ASSERT_NEAR(rig.stretch.rate() - 1.0, offset, std::abs(offset) * 1e-3 + 1e-12)
                << c.shiftUs << " us, block " << b;
        }
        ASSERT_EQ(rig.stretch.counters().skips, 0u);
        // The small shift is steered unhindered, the large one climbs at the step limit.
        if (c.shiftUs == 200)
            EXPECT_EQ(stepLimited, 0);
        else
            EXPECT_EQ(stepLimited, c.blocks);
    }
}

TEST(SourceStretchTest, AFallingTargetIsSteeredDownAndARisingOneUpWithoutASkipOrANewBaseline) {
    // The buffer's target moves the delay to hold by 10 ms a packet. Whoever plays in step with
    // this stream hears every jump of that delay, so a target that falls two packets after a dry
    // spell is steered down rather than skipped at 15 ms, and one that rises two or more is steered
    // up rather than taken as delay lost and measured afresh.
    struct Case {
        bool falling;
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        StretchRig rig;
        for (int b = 0; b < 150; ++b)
            ASSERT_TRUE(rig.frame(3) || b < 2);
        if (c.falling) {
            // A dry spell raises the target to 4; the stream settles on it, then it falls back to 2.
            while (rig.stretch.counters().restarts == 0)
                rig.frame(0);
            ASSERT_EQ(rig.jitter.target(), 4);
            for (int b = 0; !rig.stretch.settled(); ++b) {
                ASSERT_LT(b, 200) << "settling";
                rig.frame(4);
            }
        } else {
            rig.arrivalJitter = 20000;
        }
        ASSERT_TRUE(rig.frame(4));
        ASSERT_TRUE(rig.stretch.lateUs());
        const int from = rig.jitter.target();
        std::int64_t last = *rig.stretch.lateUs();
        std::int64_t biggestStep = 0;
        double steered = 0.0;
        for (int b = 0; b < 1500; ++b) {
            ASSERT_TRUE(rig.frame(4));
            ASSERT_TRUE(rig.stretch.lateUs()) << (c.falling ? "falling" : "rising") << ", block " << b;
            biggestStep = std::max(biggestStep, std::abs(*rig.stretch.lateUs() - last));
            last = *rig.stretch.lateUs();
            steered = c.falling ? std::max(steered, rig.stretch.rate() - 1.0) : std::min(steered, rig.stretch.rate() - 1.0);
        }
        ASSERT_EQ(rig.jitter.target(), c.falling ? 2 : 7) << "from " << from;
        EXPECT_EQ(rig.stretch.counters().skips, 0u) << (c.falling ? "falling" : "rising");
        EXPECT_EQ(rig.stretch.counters().restarts, c.falling ? 1u : 0u);
        EXPECT_LT(biggestStep, 100) << "no jump in how late it plays";
        EXPECT_NEAR(std::abs(steered), SourceStretch::kMaxOffset, 1e-9) << "steered at the full 300 ppm";
    }
}
