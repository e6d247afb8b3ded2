// The jitter buffer against the numbers a wrong comparison of wrapped sequence numbers, a target
// that moves at the wrong count, a fade of the wrong length or a restart that keeps the wrong
// packet would miss. Times are injected; packets arrive exactly on their stamps unless a case
// needs jitter.

#include "app/services/sound_sharing/jitter_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace parvolan;

namespace {

AudioPacket packet(std::uint32_t seq, std::int64_t time, std::int16_t value, int channels = 1) {
    AudioPacket p;
    p.seq = seq;
    p.time = time;
    p.channels = channels;
    p.samples.assign(std::size_t(channels) * kPacketFrames, value);
    return p;
}

// A mono packet whose frame f holds 10 x f: a read backwards or a fade of the wrong length shows.
AudioPacket ramp(std::uint32_t seq, std::int64_t time) {
    AudioPacket p = packet(seq, time, 0);
    for (int f = 0; f < kPacketFrames; ++f)
        p.samples[std::size_t(f)] = std::int16_t(10 * f);
    return p;
}

void pushOnTime(JitterBuffer& buffer, std::uint32_t seq, std::int16_t value = 1000) {
    const std::int64_t time = std::int64_t(seq) * kPacketMicros;
    buffer.push(packet(seq, time, value), time);
}

std::int16_t at(const std::optional<std::span<const std::int16_t>>& block, int frame) {
    return (*block)[std::size_t(frame)];
}

} // namespace

TEST(JitterBufferTest, FillsToItsTargetAndFadesTheFirstBlockIn) {
    JitterBuffer buffer(1);
    pushOnTime(buffer, 0, 1200);
    EXPECT_FALSE(buffer.pop()) << "one packet is below the target of 2";
    pushOnTime(buffer, 1, 2400);
    const auto first = buffer.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), std::size_t(kPacketFrames));
    EXPECT_EQ(at(first, 0), 10) << "1/120 of 1200 on the first frame";
    EXPECT_EQ(at(first, 59), 600);
    EXPECT_EQ(at(first, 119), 1200);
    EXPECT_EQ(at(first, 120), 1200);
    EXPECT_EQ(buffer.playedTime(), 0);
    const auto second = buffer.pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(at(second, 0), 2400) << "only the first block after a start fades in";
    EXPECT_EQ(buffer.counters().played, 2u);
}

TEST(JitterBufferTest, ComparesSequenceNumbersAcrossTheWrap) {
    JitterBuffer buffer(1);
    buffer.push(packet(0, 10000, 2), 10000);
    buffer.push(packet(4294967295u, 0, 1), 0);
    ASSERT_TRUE(buffer.pop());
    EXPECT_EQ(buffer.playedTime(), 0) << "4,294,967,295 is older than 0";
    ASSERT_TRUE(buffer.pop());
    EXPECT_EQ(buffer.playedTime(), 10000);

    // `next` is now 1: refuse what came before it, accept it and what follows.
    struct Case {
        std::uint32_t seq;
        bool late;
    };
    for (const Case& c : {Case{0, true}, Case{4294967290u, true}, Case{1, false}, Case{2, false}}) {
        const auto before = buffer.counters().late;
        const int depth = buffer.depth();
        buffer.push(packet(c.seq, 20000, 3), 20000);
        EXPECT_EQ(buffer.counters().late - before, c.late ? 1u : 0u) << c.seq;
        EXPECT_EQ(buffer.depth() - depth, c.late ? 0 : 1) << c.seq;
    }
    // Two more steps past the wrap: 4,294,967,290 with `next` at 3 is late too.
    ASSERT_TRUE(buffer.pop());
    ASSERT_TRUE(buffer.pop());
    buffer.push(packet(4294967290u, 0, 3), 30000);
    EXPECT_EQ(buffer.counters().late, 3u);
}

TEST(JitterBufferTest, RefusesOtherChannelsAndLengthsAndKeepsTheLastCopyOfADuplicate) {
    JitterBuffer buffer(2);
    buffer.push(packet(0, 0, 5, 1), 0);
    AudioPacket shortPacket = packet(0, 0, 5, 2);
    shortPacket.samples.pop_back();
    buffer.push(shortPacket, 0);
    EXPECT_EQ(buffer.depth(), 0);
    EXPECT_EQ(buffer.counters().late, 0u) << "refused, not counted";

    buffer.push(packet(0, 0, 100, 2), 0);
    buffer.push(packet(0, 0, 200, 2), 0);
    buffer.push(packet(1, 10000, 300, 2), 10000);
    EXPECT_EQ(buffer.depth(), 2);
    const auto block = buffer.pop();
    ASSERT_TRUE(block);
    EXPECT_EQ(at(block, 2 * 479), 200);
    EXPECT_EQ(at(block, 2 * 479 + 1), 200);

    // Packet times are the sender's to choose: the extremes neither overflow nor stop the order.
    JitterBuffer extremes(1);
    extremes.push(packet(0, std::numeric_limits<std::int64_t>::min(), 1), 0);
    extremes.push(packet(1, std::numeric_limits<std::int64_t>::max(), 2), 10000);
    ASSERT_TRUE(extremes.pop());
    ASSERT_TRUE(extremes.pop());
    EXPECT_EQ(extremes.playedTime(), std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(extremes.pop()) << "concealed";
    EXPECT_TRUE(std::isfinite(extremes.jitter()));
}

TEST(JitterBufferTest, TheTargetRisesAtOnceWithTheJitter) {
    // Every packet 20 ms later than its stamp says against the previous one: J settles at 20,000.
    struct Case {
        std::int64_t extra;
        int target;
    };
    for (const Case& c : {Case{0, 2}, Case{20000, 7}, Case{200000, 30}}) {
        JitterBuffer buffer(1);
        for (std::uint32_t seq = 0; seq < 150; ++seq)
            buffer.push(packet(seq, std::int64_t(seq) * kPacketMicros, 0), std::int64_t(seq) * (kPacketMicros + c.extra));
        EXPECT_NEAR(buffer.jitter(), double(c.extra), double(c.extra) * 0.001);
        EXPECT_EQ(buffer.target(), 2) << "the target moves when a packet is released";
        ASSERT_TRUE(buffer.pop());
        EXPECT_EQ(buffer.target(), c.target) << c.extra;
    }
}

TEST(JitterBufferTest, OneLatePacketMovesTheJitterBySixteenthOfItsDelay) {
    // A single packet arriving `late` after its stamp says: J = late / 16, and the target follows
    // three times that in milliseconds plus 4, in whole packets. A steadier or jumpier smoothing
    // lands on another target for the middle cases.
    struct Case {
        std::int64_t late;
        int target;
    };
    for (const Case& c : {Case{80000, 2}, Case{90000, 3}, Case{200000, 5}}) {
        JitterBuffer buffer(1);
        buffer.push(packet(0, 0, 0), 0);
        buffer.push(packet(1, kPacketMicros, 0), kPacketMicros + c.late);
        EXPECT_DOUBLE_EQ(buffer.jitter(), double(c.late) / 16.0) << c.late;
        ASSERT_TRUE(buffer.pop());
        EXPECT_EQ(buffer.target(), c.target) << c.late;
    }
}

TEST(JitterBufferTest, TheTargetFallsOnePacketAfterMoreThan200CalmReleases) {
    JitterBuffer buffer(1);
    std::uint32_t seq = 0;
    // Three underruns raise the target from 2 to 8.
    for (int dry = 0; dry < 3; ++dry) {
        while (!buffer.pop())
            pushOnTime(buffer, seq++);
        while (buffer.depth() > 0)
            ASSERT_TRUE(buffer.pop());
        ASSERT_TRUE(buffer.pop()) << "an empty buffer conceals";
    }
    ASSERT_EQ(buffer.target(), 8);
    ASSERT_EQ(buffer.counters().underruns, 3u);
    while (buffer.depth() < 8)
        pushOnTime(buffer, seq++);
    for (int calm = 1; calm <= 201; ++calm) {
        pushOnTime(buffer, seq++);
        ASSERT_TRUE(buffer.pop());
        EXPECT_EQ(buffer.target(), calm <= 200 ? 8 : 7) << calm;
    }
}

TEST(JitterBufferTest, PacketsPilingUpPastTheMarginArePlayedTwoAsOne) {
    JitterBuffer buffer(1);
    std::uint32_t seq = 0;
    for (; seq < 12; ++seq)
        pushOnTime(buffer, seq, 1000);
    for (int pop = 1; pop <= 50; ++pop) {
        ASSERT_TRUE(buffer.pop());
        EXPECT_EQ(buffer.depth(), 11);
        pushOnTime(buffer, seq, seq == 51 ? 4840 : 1000);
        ++seq;
    }
    EXPECT_EQ(buffer.counters().skipped, 0u);
    // Packet 50 is released with 51 behind it, whose 4,840 fades in over the block.
    const auto block = buffer.pop();
    ASSERT_TRUE(block);
    EXPECT_EQ(buffer.counters().skipped, 1u);
    EXPECT_EQ(buffer.counters().played, 51u);
    EXPECT_EQ(buffer.depth(), 10);
    EXPECT_EQ(at(block, 0), 1008) << "1000 x 479/480 + 4840 x 1/480";
    EXPECT_EQ(at(block, 239), 2920);
    EXPECT_EQ(at(block, 479), 4840);
    EXPECT_EQ(buffer.playedTime(), 51 * kPacketMicros);
}

TEST(JitterBufferTest, TenPacketsWaitingBeyondTheTargetOfTwoAreNoPileUp) {
    // The margin is 8 packets over the target: 10 waiting after each release never skips.
    JitterBuffer buffer(1);
    std::uint32_t seq = 0;
    for (; seq < 11; ++seq)
        pushOnTime(buffer, seq);
    for (int pop = 0; pop < 200; ++pop) {
        ASSERT_TRUE(buffer.pop());
        ASSERT_EQ(buffer.depth(), 10);
        pushOnTime(buffer, seq++);
    }
    EXPECT_EQ(buffer.target(), 2);
    EXPECT_EQ(buffer.counters().skipped, 0u);
}

TEST(JitterBufferTest, AnEmptyBufferConcealsRaisesItsTargetAndRefills) {
    JitterBuffer buffer(1);
    buffer.push(ramp(0, 0), 0);
    buffer.push(ramp(1, 10000), 10000);
    ASSERT_TRUE(buffer.pop());
    ASSERT_TRUE(buffer.pop());
    const auto concealed = buffer.pop();
    ASSERT_TRUE(concealed);
    // The last block backwards from its end, fading out over 240 frames, then silence.
    EXPECT_EQ(at(concealed, 0), std::lround(4790 * (1.0 - 1.0 / 240)));
    EXPECT_EQ(at(concealed, 100), std::lround(3790 * (1.0 - 101.0 / 240)));
    EXPECT_EQ(at(concealed, 239), 0);
    EXPECT_EQ(at(concealed, 300), 0);
    EXPECT_EQ(buffer.counters().underruns, 1u);
    EXPECT_EQ(buffer.target(), 4);
    EXPECT_EQ(buffer.playedTime(), 20000) << "the time moves on over the gap";

    for (std::uint32_t seq = 2; seq < 5; ++seq) {
        buffer.push(ramp(seq, seq * 10000), seq * 10000);
        EXPECT_FALSE(buffer.pop()) << "waits for 4 packets";
    }
    buffer.push(ramp(5, 50000), 50000);
    const auto resumed = buffer.pop();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(buffer.playedTime(), 20000) << "resumes at the oldest waiting packet";
    EXPECT_EQ(at(resumed, 60), std::lround(600 * 61.0 / 120)) << "faded in";
}

TEST(JitterBufferTest, AMissingPacketIsConcealedOnceThenSilenceAndNotWaitedFor) {
    JitterBuffer buffer(1);
    buffer.push(ramp(0, 0), 0);
    buffer.push(ramp(1, 10000), 10000);
    buffer.push(ramp(4, 40000), 40000);
    buffer.push(ramp(5, 50000), 50000);
    ASSERT_TRUE(buffer.pop());
    ASSERT_TRUE(buffer.pop());
    const auto first = buffer.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(at(first, 0), std::lround(4790 * (1.0 - 1.0 / 240)));
    const auto second = buffer.pop();
    ASSERT_TRUE(second);
    for (int f : {0, 100, 479})
        EXPECT_EQ(at(second, f), 0) << "the second block of a gap is silence";
    EXPECT_EQ(buffer.counters().lost, 2u);
    EXPECT_EQ(buffer.counters().underruns, 0u);
    buffer.push(ramp(2, 20000), 60000);
    EXPECT_EQ(buffer.counters().late, 1u) << "a packet given up on is late when it comes";
    const auto resumed = buffer.pop();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(buffer.playedTime(), 40000);
    EXPECT_EQ(at(resumed, 0), 0) << "10 x 0 faded in";
    EXPECT_EQ(at(resumed, 119), 1190);
    EXPECT_EQ(at(resumed, 60), std::lround(600 * 61.0 / 120));
}

TEST(JitterBufferTest, MoreThan60WaitingPacketsKeepOnlyTheNewest) {
    JitterBuffer buffer(1);
    pushOnTime(buffer, 0);
    pushOnTime(buffer, 1);
    ASSERT_TRUE(buffer.pop());
    for (std::uint32_t seq = 2; seq <= 60; ++seq)
        pushOnTime(buffer, seq);
    EXPECT_EQ(buffer.depth(), 60);
    EXPECT_EQ(buffer.counters().restarts, 0u);
    pushOnTime(buffer, 62, 3000); // out of order: 61 comes after it
    EXPECT_EQ(buffer.counters().restarts, 1u);
    EXPECT_EQ(buffer.depth(), 1);
    pushOnTime(buffer, 61, 2000);
    EXPECT_EQ(buffer.depth(), 2) << "nothing is released yet, so nothing is late";
    const auto block = buffer.pop();
    ASSERT_TRUE(block);
    EXPECT_EQ(buffer.playedTime(), 61 * kPacketMicros);
    EXPECT_EQ(at(block, 0), std::lround(2000 / 120.0)) << "fades in after a restart";
    EXPECT_EQ(buffer.target(), 2) << "the target is kept";
}
