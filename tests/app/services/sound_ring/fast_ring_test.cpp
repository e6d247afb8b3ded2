#include "app/services/sound_ring/fast_ring.h"
#include "tests/app/services/sound_ring/ring_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace parvolan::fastaudio {
namespace {

std::vector<std::int16_t> packet(int frames, int channels, std::int16_t value = 1000) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(frames) * channels, value);
}

TEST(FastRingTest, PlacesPacketsByTheirPosition) {
    struct Case {
        const char* name;
        std::uint32_t first;
        std::int64_t step; // position of the second packet after the first
        std::int64_t secondEnd;
    };
    const Case cases[] = {
        {"the next packet follows", 5000, 480, 33248 + 480},
        {"the position wraps past 2^32", 0xFFFFFF00u, 480, 33248 + 480},
        {"a packet 32,768 back still counts as this stream", 50000, -32768, 33248},
        {"a packet 40,000 on starts anew past the written end", 5000, 40000, 33248 + 32768 + 480},
        {"a packet 40,000 back starts anew too", 50000, -40000, 33248 + 32768 + 480},
    };
    for (const Case& c : cases) {
        FastRing ring(2, false);
        const auto samples = packet(480, 2);
        ring.write(c.first, samples.data(), 480, 0, 1e9);
        EXPECT_EQ(ring.writtenEnd(), 32768 + 480) << c.name;
        ring.write(c.first + static_cast<std::uint32_t>(c.step), samples.data(), 480, 0, 1e9 + 10000);
        EXPECT_EQ(ring.writtenEnd(), c.secondEnd) << c.name;
    }
}

TEST(FastRingTest, IgnoresPacketsWithoutSamplesOrWithFrameCountsOutOfRange) {
    FastRing ring(1, true);
    const auto samples = packet(8193, 1);
    ring.write(1, nullptr, 480, 0, 1e9);
    ring.write(1, samples.data(), 0, 0, 1e9);
    ring.write(1, samples.data(), 8193, 0, 1e9);
    EXPECT_EQ(ring.writtenEnd(), 0);
    EXPECT_EQ(ring.stats().packets, 0u);
    ring.write(1, samples.data(), 8192, 0, 1e9);
    EXPECT_EQ(ring.writtenEnd(), 32768 + 8192);
}

TEST(FastRingTest, DropsPacketsBelowTheReadFloorAndKeepsTheFramesOfOneThatStraddlesIt) {
    FastRing ring(2, false);
    FastRingProbe probe(ring);
    RingStream stream(ring, 480, 100000);
    stream.run(2.0, 128);
    ASSERT_TRUE(ring.stats().playing);
    const std::int64_t floor = probe.readFloor();
    const std::int64_t end = ring.writtenEnd();
    const auto samples = packet(480, 2, 7);
    // Packets are addressed relative to the last one, which ends at the written end.
    const auto lastPosition = static_cast<std::uint32_t>(100000 + (stream.packetsSent() - 1) * 480);
    const auto positionOf = [&](std::int64_t index) {
        return static_cast<std::uint32_t>(lastPosition + (index - (end - 480)));
    };
    const std::uint64_t packets = ring.stats().packets;
    ASSERT_GE(end, floor);

    // A packet ahead leaves room for two that have not come yet; then the reader passes the first
    // of them and part of the second.
    ring.write(positionOf(end + 960), samples.data(), 480, 0, stream.now());
    probe.setReadFloor(end + 580);
    ring.write(positionOf(end), samples.data(), 480, 0, stream.now());
    FastRingStats stats = ring.stats();
    EXPECT_EQ(stats.latePackets, 1u);
    EXPECT_EQ(stats.packets, packets + 1);
    EXPECT_FALSE(probe.present(end));
    EXPECT_EQ(ring.writtenEnd(), end + 1440);

    // Its frames below the floor count as played already and are left out.
    ring.write(positionOf(end + 480), samples.data(), 480, 0, stream.now());
    stats = ring.stats();
    EXPECT_EQ(stats.latePackets, 1u);
    EXPECT_EQ(stats.packets, packets + 2);
    EXPECT_FALSE(probe.present(end + 579));
    EXPECT_FLOAT_EQ(probe.sample(end + 580, 0), 7 / 32768.0f);
    EXPECT_FLOAT_EQ(probe.sample(end + 959, 1), 7 / 32768.0f);
}

TEST(FastRingTest, AimsAtTheTargetTheEstimateAndTheKeepInStepDelayAsk) {
    struct Case {
        const char* name;
        bool wifi;
        int lateTarget;
        int lastFrames;
        int boost;
        int keep;
        int n;
        int aim;
        double jitterTargetMs;
    };
    const Case cases[] = {
        {"cable, no estimate yet: the floor", false, -1, 0, 0, 0, 128, 384, 8.0},
        {"wifi, no estimate yet: the floor", true, -1, 0, 0, 0, 128, 2880, 60.0},
        {"a request larger than the floor", false, -1, 0, 0, 0, 1000, 1048, 1048 / 48.0},
        {"50 frames late with 480-frame packets", false, 50, 480, 0, 0, 128, 706, 706 / 48.0},
        {"after an underrun's boost", false, 50, 480, 96, 0, 128, 802, 802 / 48.0},
        {"held to the cable's cap", false, 4000, 480, 0, 0, 128, 2880, 60.0},
        {"a keep-in-step delay beyond the cap", false, 50, 480, 0, 5000, 128, 5000, 706 / 48.0},
        {"never below 192 frames", false, 0, 16, 0, 0, 16, 192, 4.0},
    };
    for (const Case& c : cases) {
        FastRing ring(2, c.wifi);
        FastRingProbe probe(ring);
        probe.setLateTarget(c.lateTarget);
        probe.setLastFrames(c.lastFrames);
        probe.setBoost(c.boost);
        ring.setKeep(c.keep);
        EXPECT_EQ(probe.aim(c.n), c.aim) << c.name;
        EXPECT_DOUBLE_EQ(ring.stats().jitterTargetMs, c.jitterTargetMs) << c.name;
    }
}

// Another speaker plays at the new delay already: the ring splices to it at once, up or down,
// instead of steering there after the second a drift is given.
TEST(FastRingTest, AKeepInStepDelayMovedByMoreThanTwoMillisecondsIsSplicedInAtOnce) {
    struct Case {
        const char* name;
        int from;
        int to;
    };
    const Case cases[] = {{"later", 1000, 2000}, {"earlier", 2000, 1200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FastRing ring(2, false);
        FastRingProbe probe(ring);
        RingStream stream(ring, 128);
        stream.signal = [](std::int64_t frame, int) {
            return static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * double(frame) / 48000));
        };
        ring.setKeep(c.from);
        stream.run(3.0, 128);
        const auto behind = [&] { return double(ring.writtenEnd()) - probe.readPosition(); };
        ASSERT_NEAR(behind(), c.from, 150);
        const std::uint64_t shifts = ring.stats().shifts;
        ring.setKeep(c.to);
        stream.run(0.1, 128);
        EXPECT_EQ(probe.target(), c.to);
        EXPECT_NEAR(behind(), c.to, 150);
        EXPECT_EQ(ring.stats().shifts, shifts + 1);
        // A move of less than 2 ms is steered in as before.
        ring.setKeep(c.to + 60);
        stream.run(0.1, 128);
        EXPECT_EQ(ring.stats().shifts, shifts + 1);
    }
}

TEST(FastRingTest, EstimatesLatenessFromTheArrivalsPercentile) {
    FastRing ring(2, false);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    // One packet in twenty comes 0.9 ms late: its excess fills the 750-1,000 µs bin, so the 99th
    // percentile is 1,000 µs, 48 frames.
    stream.lateness = [](std::int64_t k) { return k % 20 == 7 ? 900.0 : 0.0; };
    EXPECT_EQ(probe.lateTarget(), -1);
    stream.sendFor(5.0);
    EXPECT_EQ(probe.lateTarget(), 48);
    EXPECT_EQ(probe.aim(128), 128 + 48 + 480 + 48);
}

TEST(FastRingTest, LateSpikesSetTheAllowanceByRankAndHold) {
    // A burst after a stall: the packets of `ms` milliseconds arrive together, the first `ms` late.
    const auto stallAt = [](std::vector<std::pair<std::int64_t, double>> stalls) {
        return [stalls](std::int64_t k) {
            for (const auto& [at, ms] : stalls)
                if (k >= at && k * 10.0 < at * 10.0 + ms)
                    return (at * 10.0 + ms - k * 10.0) * 1000.0;
            return 0.0;
        };
    };
    struct Case {
        const char* name;
        bool wifi;
        std::vector<std::pair<std::int64_t, double>> stalls;
        int lateTarget;
    };
    const Case cases[] = {
        {"wifi: one spike of 40 ms sets at least 45 ms", true, {{300, 40}}, 2160},
        {"cable: one spike changes nothing", false, {{300, 40}}, 12},
        {"cable: two spikes change nothing", false, {{300, 40}, {400, 30}}, 12},
        {"cable: three spikes use the third largest", false, {{300, 40}, {400, 30}, {450, 20}}, 1104},
    };
    for (const Case& c : cases) {
        FastRing ring(2, c.wifi);
        FastRingProbe probe(ring);
        RingStream stream(ring);
        stream.lateness = stallAt(c.stalls);
        stream.sendFor(5.0);
        EXPECT_EQ(probe.lateTarget(), c.lateTarget) << c.name;
    }
    // Past the hold (10 s for wifi) the spike no longer counts.
    FastRing ring(2, true);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    stream.lateness = stallAt({{300, 40}});
    stream.sendFor(15.0);
    EXPECT_EQ(probe.lateTarget(), 12);
}

TEST(FastRingTest, FollowsTheSendersClockWithinFiveHundredPpm) {
    struct Case {
        double senderSpeed;
        double skew;
    };
    const Case cases[] = {{1.0003, 0.0003}, {1.0 / 1.0002, -0.0002}, {1.0008, 0.0005}, {1.0 / 1.0008, -0.0005}};
    for (const Case& c : cases) {
        FastRing ring(2, false);
        FastRingProbe probe(ring);
        RingStream stream(ring);
        stream.senderSpeed = c.senderSpeed;
        stream.sendFor(6.0);
        EXPECT_EQ(probe.skew(), 0.0) << "fewer than four windows";
        stream.sendFor(14.0);
        EXPECT_NEAR(probe.skew(), c.skew, 0.000005) << c.senderSpeed;
    }
}

TEST(FastRingTest, RateFollowsTheLevelGentlyAndTheSkewWithinBounds) {
    struct Case {
        double err;
        double skew;
        double rate;
    };
    const Case cases[] = {
        {30, 0, 1.00003},       {500, 0, 1.00006},      {-500, 0, 0.99994},
        {30, 0.0002, 1.00023},  {500, 0.0005, 1.0005},  {-30, -0.0005, 0.9995},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FastRingProbe::playoutRate(c.err, c.skew), c.rate, 1e-12) << c.err << " " << c.skew;
}

TEST(FastRingTest, PlaysASteadyStreamAtItsTargetWithoutGapsOrSkips) {
    FastRing ring(2, false);
    FastRingProbe probe(ring);
    RingStream stream(ring, 128);
    std::vector<float> out;
    stream.run(10.0, 128, &out);
    const FastRingStats stats = ring.stats();
    EXPECT_TRUE(stats.playing);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.concealedFrames, 0u);
    EXPECT_EQ(stats.shifts, 0u);
    EXPECT_EQ(stats.latePackets, 0u);
    EXPECT_EQ(stats.packets, static_cast<std::uint64_t>(stream.packetsSent()));
    // On time to the microsecond, the estimate asks 128 + 12 + 128 + 48 = 316 frames: within the
    // 192-frame band below the 384 it started at, so the target stays there.
    EXPECT_EQ(probe.aim(128), 316);
    EXPECT_EQ(probe.target(), 384);
    EXPECT_NEAR(stats.bufferedMs, stats.targetMs, 2.0);
    EXPECT_FLOAT_EQ(stats.peak, 0.25f);
    // The last second is the signal itself, both channels, after the start's fade-in.
    for (std::size_t i = out.size() - 96000; i < out.size(); i += 2) {
        ASSERT_FLOAT_EQ(out[i], 0.25f) << i;
        ASSERT_FLOAT_EQ(out[i + 1], -0.25f) << i;
    }
}

// A receiver tells when a frame is heard from the position the last read started at: that
// position must be the packets' own numbering (wrapping with it), the frame actually rendered
// first, and the read's own time.
TEST(FastRingTest, SaysWhichStreamPositionTheLastReadRenderedFirstAndWhen) {
    FastRing ring(1, false);
    EXPECT_LT(ring.stats().playedPosition, 0); // nothing played yet
    const std::uint32_t first = 0xFFFFF000u; // the numbering wraps within the first second
    RingStream stream(ring, 240, first);
    // Each frame's sample is its frame number since the start, so the output shows what was read.
    stream.signal = [](std::int64_t frame, int) { return static_cast<std::int16_t>(frame % 30000); };
    std::vector<float> out;
    stream.run(3.0, 128, &out);
    const FastRingStats stats = ring.stats();
    ASSERT_GE(stats.playedPosition, 0);
    EXPECT_EQ(stats.playedAtUs, stream.now());
    const double since = std::fmod(stats.playedPosition - first + 4294967296.0, 4294967296.0);
    const double rendered = out[out.size() - 128] * 32768.0;
    EXPECT_NEAR(std::fmod(since, 30000.0), rendered, 1.0);
    EXPECT_GT(since, 3.0 * 48000 - 2400); // behind the newest frame by the target, not more
}

TEST(FastRingTest, ConcealsALostPacketByFadingTheLastFrameOutAndBackIn) {
    FastRing ring(2, false);
    RingStream stream(ring, 128);
    stream.lost = [](std::int64_t k) { return k == 1000; };
    std::vector<float> out;
    stream.run(6.0, 128, &out);
    const FastRingStats stats = ring.stats();
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_GE(stats.concealedFrames, 128u);
    EXPECT_LE(stats.concealedFrames, 130u);
    // No step between two output frames is larger than one fade step of the 0.25 signal, and the
    // gap reaches silence.
    float lowest = 1;
    for (std::size_t i = 96000; i + 2 < out.size(); i += 2) {
        ASSERT_LE(std::abs(out[i + 2] - out[i]), 0.25f / 64 + 1e-6f) << i;
        lowest = std::min(lowest, out[i]);
    }
    EXPECT_FLOAT_EQ(lowest, 0.0f);
}

TEST(FastRingTest, AnUnderrunRaisesTheBoostWhichHalvesEveryTwentySeconds) {
    FastRing ring(2, false);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    stream.run(2.0, 480);
    ASSERT_TRUE(ring.stats().playing);
    // The sender stops; the ring plays what it has, underruns and waits.
    stream.lost = [](std::int64_t) { return true; };
    stream.run(0.1, 480);
    ASSERT_EQ(ring.stats().underruns, 1u);
    EXPECT_FALSE(ring.stats().playing);
    EXPECT_EQ(probe.boost(), 96);
    const int expected[] = {48, 24, 0};
    stream.run(19.9, 480);
    EXPECT_EQ(probe.boost(), 96);
    for (int boost : expected) {
        stream.run(20.0, 480);
        EXPECT_EQ(probe.boost(), boost);
    }
}

TEST(FastRingTest, AStallTakesItsBoostBackWhenDataFlowsAgainButLateDataKeepsIt) {
    for (bool stalled : {true, false}) {
        FastRing ring(2, false);
        FastRingProbe probe(ring);
        RingStream stream(ring, 128);
        stream.run(3.0, 128);
        ASSERT_EQ(ring.stats().underruns, 0u);
        // From packet 1,200 on, a burst after 60 ms of nothing (stalled: far more than 385 frames
        // are asked for in between) or after 5 ms, just enough to run the ring dry.
        const double late = stalled ? 60000.0 : 5000.0;
        const double interval = 128 * 1000000.0 / 48000.0;
        stream.lateness = [=](std::int64_t k) { return k >= 1200 ? std::max(0.0, late - (k - 1200) * interval) : 0.0; };
        stream.run(2.0, 128);
        EXPECT_EQ(ring.stats().underruns, 1u) << stalled;
        EXPECT_EQ(probe.boost(), stalled ? 0 : 96) << stalled;
        EXPECT_TRUE(ring.stats().playing) << stalled;
    }
}

TEST(FastRingTest, RestartsWhereAFarPositionPlacesTheStream) {
    FastRing ring(2, false);
    RingStream stream(ring, 128);
    stream.run(2.0, 128);
    ASSERT_EQ(ring.stats().underruns, 0u);
    const std::int64_t end = ring.writtenEnd();
    const std::int64_t sent = stream.packetsSent();
    stream.jumpPosition(1000000);
    stream.run(2.0, 128);
    const FastRingStats stats = ring.stats();
    EXPECT_TRUE(stats.playing);
    EXPECT_EQ(stats.latePackets, 0u);
    EXPECT_EQ(ring.writtenEnd(), end + 32768 + (stream.packetsSent() - sent) * 128);
    // Nearly a lap of nothing lies between the streams: the ring leaves it at once, concealing only
    // around the block in which it moves, and plays the new stream whole.
    EXPECT_GE(stats.shifts, 1u);
    EXPECT_LE(stats.concealedFrames, 2u * 128 + 2); // two blocks and the frames either side
    std::vector<float> out;
    stream.run(1.0, 128, &out);
    EXPECT_EQ(ring.stats().concealedFrames, stats.concealedFrames);
    for (std::size_t i = 0; i < out.size(); i += 2)
        ASSERT_FLOAT_EQ(out[i], 0.25f) << i;
}

TEST(FastRingTest, SkipsToTheBestWaveformMatchNearTheWantedOffset) {
    // A tone of period 100 frames: the best matches lie every 100 frames, the nearest one wins.
    const auto tone = [](std::int64_t frame, int) {
        return static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frame / 100.0));
    };
    struct Case {
        const char* name;
        bool silent;
        int want;
        int choice;
    };
    const Case cases[] = {
        {"forward to the nearest period", false, 120, 100},
        {"back to the nearest period", false, -120, -100},
        {"a long way forward", false, 640, 600},
        {"silence takes the wanted offset", true, 120, 120},
        {"silence back, at most 1,920 frames", true, -3000, -1920},
    };
    for (const Case& c : cases) {
        FastRing ring(1, false);
        FastRingProbe probe(ring);
        RingStream stream(ring);
        if (c.silent)
            stream.signal = [](std::int64_t, int) { return std::int16_t(0); };
        else
            stream.signal = tone;
        stream.sendFor(0.2);
        probe.setReadPosition(32768 + 4000.5);
        EXPECT_EQ(probe.shift(c.want, 128), c.choice) << c.name;
        EXPECT_DOUBLE_EQ(probe.readPosition(), 32768 + 4000.5 + c.choice) << c.name;
        EXPECT_EQ(probe.crossfadeLeft(), 240) << c.name;
    }
    // No skip without room ahead or frames behind.
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    stream.signal = tone;
    stream.sendFor(0.05);
    probe.setReadPosition(static_cast<double>(ring.writtenEnd() - 300));
    EXPECT_EQ(probe.shift(120, 128), 0);
    probe.setReadPosition(32768 + 100);
    EXPECT_EQ(probe.shift(-120, 128), 0);
    EXPECT_EQ(probe.crossfadeLeft(), 0);
}

TEST(FastRingTest, ALevelHeldFarAboveTheTargetSkipsForwardWithACrossfade) {
    FastRing ring(2, false);
    FastRingProbe probe(ring);
    RingStream stream(ring, 128);
    stream.signal = [](std::int64_t frame, int) {
        return static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frame / 100.0));
    };
    stream.run(3.0, 128);
    ASSERT_EQ(ring.stats().shifts, 0u);
    // The sender skips 120 frames: the newest due frame is 120 further from the read position,
    // and once the level has stayed that far above the target for a second the ring skips
    // forward along the waveform.
    stream.jumpPosition(120);
    std::vector<float> out;
    stream.run(3.0, 128, &out);
    const FastRingStats stats = ring.stats();
    EXPECT_EQ(stats.shifts, 1u);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_NEAR(stats.bufferedMs, stats.targetMs, 0.5);
    // Neither the gap nor the crossfade clicks: no step beyond twice the tone's own.
    const float toneStep = 12000 / 32768.0f * 2 * std::numbers::pi_v<float> / 100;
    for (std::size_t i = 0; i + 2 < out.size(); i += 2)
        ASSERT_LE(std::abs(out[i + 2] - out[i]), 2 * toneStep) << i;
}

TEST(FastRingTest, ASpliceCrossfadesAlongARaisedCosineAndKeepsTheFloorBelowBothReaders) {
    // The old stream reads the ring's constant 0.25, the new one is given as 1.0: the mix shows
    // the weight of every frame.
    for (const int want : {300, -300}) {
        FastRing ring(1, false);
        FastRingProbe probe(ring);
        RingStream stream(ring);
        stream.sendFor(0.2);
        const double from = 32768 + 4000.5;
        probe.setReadPosition(from);
        ASSERT_EQ(probe.shift(want, 128), want) << "a constant matches everywhere; the wanted offset wins";
        probe.publish();
        EXPECT_EQ(probe.readFloor(), static_cast<std::int64_t>(std::floor(std::min(from, from + want))) - 2) << want;
        std::vector<float> out(256, 1.0f);
        probe.crossFade(out.data(), 128);
        probe.crossFade(out.data() + 128, 128);
        for (int k = 0; k < 256; ++k) {
            const double w = k < 240 ? 0.5 - 0.5 * std::cos((k + 1) * std::numbers::pi / 240.0) : 1.0;
            ASSERT_NEAR(out[static_cast<std::size_t>(k)], 0.25 * (1 - w) + w, 1e-6) << want << " frame " << k;
        }
        EXPECT_EQ(probe.crossfadeLeft(), 0);
    }
}

TEST(FastRingTest, StartsTheTargetBehindTheNewestFrameWrittenWhenTheScheduleRunsAheadAndSmoothsTheLevelOver300Ms) {
    // Two packets arrive, and the device asks 100 ms after the second: by the schedule the newest
    // due frame lies 4,800 frames past what was written. The start keeps the target of 384
    // written frames ahead (a start at the edge of the data underruns on the next block), and the
    // schedule counts no further than one packet past the written end while no estimate exists.
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    const auto samples = packet(480, 1);
    const double t0 = 7e9;
    std::vector<float> out(128);
    ring.write(1000, samples.data(), 480, 0, t0);
    ring.read(out.data(), 128, 1.0f, t0);
    ASSERT_FALSE(ring.stats().playing) << "the first read marks where priming starts";
    ring.write(1480, samples.data(), 480, 0, t0 + 10000);
    const std::int64_t end = ring.writtenEnd();
    ring.read(out.data(), 128, 1.0f, t0 + 110000);
    const FastRingStats stats = ring.stats();
    ASSERT_TRUE(stats.playing);
    EXPECT_EQ(stats.underruns, 0u);
    const double start = probe.readPosition() - 128 * (1 + stats.rateOffsetPpm / 1e6);
    EXPECT_NEAR(start, static_cast<double>(end - 384), 1e-6);
    // The smoothed level starts at the target of 384 and moves towards 480 + 384 frames by
    // dt / (dt + 0.3 s).
    const double dt = 128 / 48000.0;
    const double smoothed = 384 + (864 - 384) * dt / (dt + 0.3);
    EXPECT_NEAR(stats.bufferedMs, smoothed / 48.0, 1e-6);
}

// The longest run of silent output frames after the first `settle` frames, in frames.
std::size_t longestSilence(const std::vector<float>& out, int channels, std::size_t settle) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = settle * channels; i < out.size(); i += channels) {
        run = std::abs(out[i]) < 0.001f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A sender whose sound server misses a 128-frame cycle now and then sends every later frame that
// much later for good; with jitter and loss on top, the datagram road's worst day. The player
// conceals what is missing but must not fall into underrun after underrun, each a silence as long
// as the target it waits to fill again.
TEST(FastRingTest, FollowsJitterLossAndASenderThatLosesTimeWithoutLongSilences) {
    constexpr std::uint64_t kAny = ~std::uint64_t(0);
    struct Case {
        const char* what;
        double jitterUs;
        int lossEvery;   // one packet in this many lost; 0: none
        int missedEvery; // the sender misses one cycle in this many; 0: never
        std::uint64_t underruns;
        std::size_t silence; // frames
    };
    const Case cases[] = {
        {"clean", 0, 0, 0, 0, 0},
        {"2 % loss and 40 ms of jitter", 40000, 50, 0, 0, 130},
        {"a cycle missed in 100", 0, 0, 100, 4, 2000},
        // A twentieth of the time missing cannot be played without gaps; they stay short.
        {"a cycle missed in 20", 0, 0, 20, 30, 4000},
        {"a cycle missed in 20, with 2 % loss and 40 ms of jitter", 40000, 50, 20, kAny, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FastRing ring(2, true);
        RingStream stream(ring, 128);
        const double interval = 128 * 1000000.0 / 48000.0;
        stream.lateness = [&](std::int64_t k) {
            const double slipped = c.missedEvery ? double(k / c.missedEvery) * interval : 0.0;
            // A fixed scramble of the packet number: the same jitter every run.
            const double jitter = c.jitterUs * double((k * 7919) % 1000) / 1000.0;
            return slipped + jitter;
        };
        stream.lost = [&](std::int64_t k) { return c.lossEvery && k % c.lossEvery == 7; };
        std::vector<float> out;
        stream.run(20.0, 128, &out);
        const FastRingStats stats = ring.stats();
        EXPECT_LE(stats.underruns, c.underruns);
        EXPECT_LE(longestSilence(out, 2, 3 * 48000), c.silence);
    }
}

TEST(FastRingTest, TheLevelIsSkippedBackToTheTargetAfterOneSecondFarFromIt) {
    FastRing ring(1, false);
    RingStream stream(ring, 128);
    stream.run(3.0, 128);
    ASSERT_EQ(ring.stats().shifts, 0u);
    // 600 frames further on: the smoothed level passes 96 frames above the target within 60 ms.
    stream.jumpPosition(600);
    stream.run(1.0, 128);
    EXPECT_EQ(ring.stats().shifts, 0u) << "not before a second far from the target";
    stream.run(0.1, 128);
    EXPECT_EQ(ring.stats().shifts, 1u);
}

TEST(FastRingTest, TheTargetFallsOnlyAfterTheAimStayedBelowItFor15Seconds) {
    // A boost of 600 frames raises the target at once; taken away again, the aim lies far below
    // the target, which follows it only after 15 seconds.
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    RingStream stream(ring, 128);
    stream.run(3.0, 128);
    probe.setBoost(600);
    stream.run(0.01, 128);
    const int raised = probe.target();
    ASSERT_EQ(raised, probe.aim(128));
    probe.setBoost(0);
    const int aim = probe.aim(128);
    ASSERT_LT(aim, raised - 192);
    stream.run(14.9, 128);
    EXPECT_EQ(probe.target(), raised);
    stream.run(0.2, 128);
    EXPECT_EQ(probe.target(), aim);
}

TEST(FastRingTest, TheBaselineIsTheEarliestScheduleOfTheLastTwoSeconds) {
    // Packet 100 arrives 5 ms early, in the fourth 250 ms bucket: it sets the baseline while the
    // current bucket is at most seven after its own, that is until 2.75 s in.
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    stream.lateness = [](std::int64_t packet) { return packet == 100 ? -5000.0 : 0.0; };
    stream.sendFor(0.5);
    const double onTime = probe.baseline();
    struct Case {
        double until;
        double early;
    };
    for (const Case& c : {Case{1.0, 5000}, Case{2.6, 5000}, Case{2.9, 0}}) {
        stream.sendFor(c.until - (stream.now() - 5e9) / 1e6);
        EXPECT_NEAR(probe.baseline(), onTime - c.early, 1e-3) << c.until;
    }
}

// The age a frame has when it arrives on the schedule the playout is timed from: that of the
// earliest arrivals, with the way here (which no age holds) left out.
TEST(FastRingTest, TheScheduleAgeIsHowLongAfterCaptureTheEarliestArrivalsCome) {
    struct Case {
        const char* name;
        double ageMs[2], wayMs[2]; // alternating packet by packet
        double scheduleAgeMs;
    };
    for (const Case& c : {Case{"steady", {2, 2}, {0, 0}, 2}, Case{"sent unevenly", {1, 3}, {0, 0}, 1},
                          Case{"an uneven way", {2, 2}, {0, 4}, 2},
                          Case{"late sends the way makes up", {3, 1}, {0, 2}, 3}}) {
        FastRing ring(2, true);
        const std::vector<std::int16_t> samples = packet(128, 2);
        for (int k = 0; k < 100; ++k) {
            const double capturedUs = 1e6 + k * 128 * 1e6 / 48000.0;
            const double age = c.ageMs[k % 2] * 1000.0, way = c.wayMs[k % 2] * 1000.0;
            ring.write(std::uint32_t(k * 128), samples.data(), 128, std::uint32_t(age), capturedUs + age + way);
        }
        EXPECT_NEAR(ring.scheduleAgeMs(), c.scheduleAgeMs, 1e-6) << c.name;
    }
}

// Each datagram carries the batch before it again: the copy, a batch late, is no lateness of the
// network and no packet of its own. Fed twice that way the ring must time and count the stream
// as fed once, also where a lost datagram makes the copy the first to arrive.
TEST(FastRingTest, TheSecondCopyOfAPacketIsNeitherTimedNorCounted) {
    const double interval = 128 * 1e6 / 48000.0;
    const auto feed = [&](FastRing& ring, bool twice) {
        const std::vector<std::int16_t> samples = packet(128, 2);
        for (int k = 0; k < 3000; ++k) {
            const bool lost = k % 500 == 250;
            const double at = 1e9 + k * interval + (k % 10 == 3 ? 400.0 : 0.0);
            if (lost)
                continue;
            if ((twice || (k - 1) % 500 == 250) && k > 0)
                ring.write(std::uint32_t((k - 1) * 128), samples.data(), 128, 2000, at);
            ring.write(std::uint32_t(k * 128), samples.data(), 128, 2000, at);
        }
    };
    FastRing once(2, true), twice(2, true);
    FastRingProbe probeOnce(once), probeTwice(twice);
    feed(once, false);
    feed(twice, true);
    const FastRingStats a = once.stats(), b = twice.stats();
    EXPECT_EQ(b.packets, a.packets);
    EXPECT_EQ(b.packets, 3000u);
    EXPECT_DOUBLE_EQ(b.latenessSpreadMs, a.latenessSpreadMs);
    EXPECT_DOUBLE_EQ(b.longestGapMs, a.longestGapMs);
    EXPECT_EQ(probeTwice.lateTarget(), probeOnce.lateTarget());
    EXPECT_DOUBLE_EQ(probeTwice.skew(), probeOnce.skew());
    EXPECT_DOUBLE_EQ(probeTwice.baseline(), probeOnce.baseline());
}

TEST(FastRingTest, LatenessUnder8MsCountsInThePercentileAndOver8MsAsASpike) {
    // Every 20th packet late: 7 ms is ordinary jitter, its 99th percentile bin ending at 7.25 ms;
    // 9 ms is a spike, allowed for as 1.1 x its peak + 1 ms.
    struct Case {
        double late;
        int frames;
    };
    for (const Case& c : {Case{7000, 348}, Case{9000, 523}}) {
        FastRing ring(1, false);
        FastRingProbe probe(ring);
        RingStream stream(ring);
        stream.lateness = [&c](std::int64_t packet) { return packet % 20 == 10 ? c.late : 0.0; };
        stream.sendFor(5.0);
        EXPECT_EQ(probe.lateTarget(), c.frames) << c.late;
    }
}

TEST(FastRingTest, ReadsBetweenFramesAlongTheWaveform) {
    // Halfway between the frames of a tone of 64 frames a straight line misses the sine by about
    // 4e-4; the cubic through four frames comes within the samples' own rounding.
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    RingStream stream(ring);
    const double amplitude = 12000;
    stream.signal = [=](std::int64_t frame, int) {
        return static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * frame / 64.0)));
    };
    stream.sendFor(0.05);
    std::vector<float> out(256);
    probe.renderQuietly(out.data(), 256, 32768 + 1000.5, 1.0);
    double worst = 0;
    for (int k = 0; k < 256; ++k) {
        const double truth = amplitude / 32768.0 * std::sin(2 * std::numbers::pi * (1000.5 + k) / 64.0);
        worst = std::max(worst, std::abs(out[static_cast<std::size_t>(k)] - truth));
    }
    EXPECT_LT(worst, 1e-4);
    // Past the written end, quietly: silence, with nothing counted as concealed.
    probe.renderQuietly(out.data(), 4, static_cast<double>(ring.writtenEnd()), 1.0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(ring.stats().concealedFrames, 0u);
}

TEST(FastRingTest, RampsTheVolumeAcrossABlockAndReportsThePeakOnce) {
    FastRing ring(1, false);
    FastRingProbe probe(ring);
    std::vector<float> block(4, 0.8f);
    probe.applyVolume(block.data(), 4, 1.0f);
    EXPECT_EQ(block, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}));
    block.assign(4, 0.8f);
    probe.applyVolume(block.data(), 4, 2.0f);
    EXPECT_EQ(block, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
    block.assign(2, 0.5f);
    probe.applyVolume(block.data(), 2, -1.0f);
    EXPECT_EQ(block, (std::vector<float>{0.5f, 0.0f}));
    EXPECT_FLOAT_EQ(ring.stats().peak, 1.0f);
    EXPECT_FLOAT_EQ(ring.stats().peak, 0.0f);
}

} // namespace
} // namespace parvolan::fastaudio
