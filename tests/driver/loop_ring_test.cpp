/*
 * Pins down the rules that keep looped audio in step: frames come back once from the sample time
 * they were written at, a reader's first start empties its ring, and clock stamps move on in whole
 * periods. DeviceIo is tried on rings the test also writes and reads directly, which shows what a
 * start did to them. The clock gets host times made up by the test, so nothing waits on real time.
 */
#include "driver/device_io.h"
#include "driver/loop_ring.h"
#include "driver/zero_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parvolan::mic {
namespace {

// Frames numbered 1, 2, 3 … in both channels, so a misplaced or reordered frame shows.
std::vector<float> numbered(std::uint32_t frames, float first = 1) {
    std::vector<float> samples(std::size_t(frames) * kChannels);
    // Counting from 1 keeps frames apart from the 0 of a consumed ring and the -1 the tests fill
    // their buffers with: three frames give 1, 1, 2, 2, 3, 3.
    for (std::uint32_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = first + float(i);
    return samples;
}

TEST(LoopRing, AWriteAcrossTheEndWrapsToTheStartAndAReadConsumesIt) {
    auto ring = std::make_unique<LoopRing>();
    const auto written = numbered(512);
    // The ring ends at 65,280 + 256 = 65,536, so frames 1 to 256 land before the end and 257 to
    // 512 at the start.
    ring->write(written.data(), 512, 65'280);
    std::vector<float> tail(256 * kChannels, -1), head(256 * kChannels, -1);
    ring->read(tail.data(), 256, 65'280);
    ring->read(head.data(), 256, 0);
    EXPECT_EQ(tail, std::vector<float>(written.begin(), written.begin() + 256 * kChannels));
    EXPECT_EQ(head, std::vector<float>(written.begin() + 256 * kChannels, written.end()));

    ring->write(written.data(), 512, 65'280);
    std::vector<float> read(512 * kChannels, -1);
    ring->read(read.data(), 512, 65'280);
    EXPECT_EQ(read, written);
    ring->read(read.data(), 512, 65'280);
    EXPECT_EQ(read, std::vector<float>(512 * kChannels, 0)) << "a read consumes what it heard";
}

TEST(LoopRing, NegativeTimesReadFromTheStartAndOverlongRequestsStopAtOneRing) {
    auto ring = std::make_unique<LoopRing>();
    const auto written = numbered(4);
    ring->write(written.data(), 4, 0);
    std::vector<float> read(4 * kChannels, -1);
    // A time before zero counts as 0 and does not wrap backwards, so frames 1 to 4 come back.
    ring->read(read.data(), 4, -300.5);
    EXPECT_EQ(read, written);

    const std::uint32_t asked = 70'000;
    std::vector<float> big(std::size_t(asked) * kChannels, -1);
    ring->read(big.data(), asked, 0);
    EXPECT_EQ(big[std::size_t(kRingFrames - 1) * kChannels], 0);
    EXPECT_EQ(big[std::size_t(kRingFrames) * kChannels], -1) << "frames past one ring are left as they were";
}

TEST(DeviceIo, OnlyAReadersFirstStartClearsItsRingAndStopsBalanceStarts) {
    auto rings = std::make_unique<std::array<LoopRing, 2>>();
    DeviceIo io(*rings);
    const auto tone = numbered(8);
    std::vector<float> read(8 * kChannels, -1);

    (*rings)[0].write(tone.data(), 8, 0);
    io.start(Device::MicFeed);
    (*rings)[0].read(read.data(), 8, 0);
    EXPECT_EQ(read, tone) << "the feed's start keeps what was written";

    (*rings)[0].write(tone.data(), 8, 0);
    // The check above consumed the tone, so it was written afresh; the silence read next is the
    // work of this start alone.
    io.start(Device::Mic);
    (*rings)[0].read(read.data(), 8, 0);
    EXPECT_EQ(read, std::vector<float>(8 * kChannels, 0)) << "the microphone's start drops older feed audio";

    EXPECT_TRUE(io.takeAnchorRequest());
    EXPECT_FALSE(io.takeAnchorRequest()) << "only a start while nothing ran re-anchors";
    // The microphone and its feed still run, so neither start asks for an anchor. Two starts need
    // two stops, and a third stop has nothing left to balance.
    io.start(Device::Speaker);
    io.start(Device::Speaker);
    EXPECT_FALSE(io.takeAnchorRequest());
    EXPECT_EQ(io.stop(Device::Speaker), IoResult::Done);
    EXPECT_TRUE(io.running(Device::Speaker));
    EXPECT_EQ(io.stop(Device::Speaker), IoResult::Done);
    EXPECT_FALSE(io.running(Device::Speaker));
    EXPECT_EQ(io.stop(Device::Speaker), IoResult::IllegalOperation);
}

TEST(ZeroClock, StampsHoldWithinAPeriodAndAdvanceByWholePeriods) {
    ZeroClock clock(1e9); // nanoseconds
    clock.anchor(1'000);
    const double period = 1e9 / kSampleRate * kZeroTimeStampPeriod;
    const ZeroTimeStamp first = clock.timeStamp(1'000 + std::uint64_t(period / 2));
    const ZeroTimeStamp again = clock.timeStamp(1'000 + std::uint64_t(period * 0.9));
    EXPECT_EQ(first.sampleTime, 0);
    EXPECT_EQ(again.sampleTime, first.sampleTime);
    EXPECT_EQ(again.hostTime, first.hostTime);

    // 3.5 periods round down to 3, and the host time is where that period began, not the moment
    // asked about.
    const ZeroTimeStamp later = clock.timeStamp(1'000 + std::uint64_t(period * 3.5));
    EXPECT_EQ(later.sampleTime, 3.0 * kZeroTimeStampPeriod);
    EXPECT_EQ(later.hostTime, 1'000 + std::uint64_t(3 * period));
    EXPECT_EQ(clock.timeStamp(1'000).sampleTime, later.sampleTime) << "never backwards";
    EXPECT_EQ(later.seed, 1u);
}

} // namespace
} // namespace parvolan::mic
