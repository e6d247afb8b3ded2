#include "app/services/sound_ring/fast_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace parvolan::fastaudio {
namespace {

// A network thread writing 480-frame packets while a render thread reads 128-frame blocks and a
// third thread takes the statistics, as the player runs them. Each side keeps its own simulated
// clock; the render side waits for the writer to stay a few packets ahead, so the run shows the
// hand-over through the stamps rather than underruns. Built again under ThreadSanitizer.
TEST(FastRingThreadsTest, FramesPassFromTheWriterToTheRenderThreadIntact) {
    constexpr int kPackets = 3000;
    constexpr int kPacket = 480;
    constexpr int kBlock = 128;
    constexpr double kStart = 1e10;
    FastRing ring(2, true);
    std::atomic<int> written{0};
    std::atomic<int> readerAt{0}; // the packet the render side's clock has reached
    std::atomic<bool> done{false};

    std::thread writer([&] {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(kPacket) * 2);
        for (int k = 0; k < kPackets; ++k) {
            // No further ahead than a network buffer would be: twelve packets.
            while (k > readerAt.load(std::memory_order_acquire) + 12)
                std::this_thread::yield();
            for (int j = 0; j < kPacket; ++j) {
                samples[static_cast<std::size_t>(j) * 2] = 8192;
                samples[static_cast<std::size_t>(j) * 2 + 1] = -8192;
            }
            ring.write(static_cast<std::uint32_t>(7 + k * kPacket), samples.data(), kPacket, 2000,
                       kStart + k * 10000.0);
            written.store(k + 1, std::memory_order_release);
        }
    });
    std::thread watcher([&] {
        while (!done.load(std::memory_order_acquire)) {
            const FastRingStats stats = ring.stats();
            ASSERT_LE(stats.packets, static_cast<std::uint64_t>(kPackets));
            std::this_thread::yield();
        }
    });

    std::vector<float> out(kBlock * 2);
    std::int64_t mismatched = 0;
    const std::int64_t blocks = static_cast<std::int64_t>(kPackets - 8) * kPacket / kBlock;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const double now = kStart + b * kBlock * 1000000.0 / 48000.0;
        // Keep the writer ahead of this block's time by at least six packets, as a network would.
        readerAt.store(static_cast<int>((now - kStart) / 10000.0), std::memory_order_release);
        const int due = std::min(kPackets, static_cast<int>((now - kStart) / 10000.0) + 6);
        while (written.load(std::memory_order_acquire) < due)
            std::this_thread::yield();
        ring.read(out.data(), kBlock, 1.0f, now);
        for (int i = 0; i < kBlock; ++i) {
            // Whatever the fades make of it, a frame is the two channels of one written frame.
            if (out[i * 2] != -out[i * 2 + 1] || out[i * 2] < 0 || out[i * 2] > 0.25f)
                ++mismatched;
        }
    }
    done.store(true, std::memory_order_release);
    writer.join();
    watcher.join();

    const FastRingStats stats = ring.stats();
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(stats.packets, static_cast<std::uint64_t>(kPackets));
    EXPECT_EQ(stats.latePackets, 0u);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_TRUE(stats.playing);
    EXPECT_FLOAT_EQ(out[kBlock * 2 - 2], 0.25f);
}

// Packets written in swapped pairs, the second of each pair filling the gap its partner left
// below the written end, so the written end says nothing of its frames: only its slot stamps hand
// them over. The threads pace each other through relaxed counters alone, and the writer waits
// with each pair until the render side has read into it, so the render thread reads those
// frames before anything else the writer publishes could order them. Under the thread check,
// whose build keeps samples plain, a stamp stored or loaded without release and acquire shows.
TEST(FastRingThreadsTest, FramesFillingAGapBelowTheWrittenEndPassThroughTheirStamps) {
    constexpr int kPairs = 600;
    constexpr int kPacket = 480;
    constexpr int kBlock = 128;
    constexpr double kStart = 1e10;
    FastRing ring(2, false);
    std::atomic<int> pairsWritten{0};
    std::atomic<int> readerPacket{-1}; // the packet whose time the render side has reached

    std::thread writer([&] {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(kPacket) * 2);
        for (int m = 0; m < kPairs; ++m) {
            while (readerPacket.load(std::memory_order_relaxed) < 2 * m - 1)
                std::this_thread::yield();
            for (const int k : {2 * m + 1, 2 * m}) {
                for (int j = 0; j < kPacket; ++j) {
                    samples[static_cast<std::size_t>(j) * 2] = static_cast<std::int16_t>(1000 + k % 7000);
                    samples[static_cast<std::size_t>(j) * 2 + 1] = static_cast<std::int16_t>(-1000 - k % 7000);
                }
                ring.write(static_cast<std::uint32_t>(7 + k * kPacket), samples.data(), kPacket, 2000,
                           kStart + (2 * m + 1) * 10000.0);
            }
            pairsWritten.store(m + 1, std::memory_order_relaxed);
        }
    });

    std::vector<float> out(kBlock * 2);
    std::int64_t mismatched = 0;
    const std::int64_t blocks = static_cast<std::int64_t>(2 * kPairs - 4) * kPacket / kBlock;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const double now = kStart + b * kBlock * 1000000.0 / 48000.0;
        const int packet = static_cast<int>((now - kStart) / 10000.0);
        readerPacket.store(packet, std::memory_order_relaxed);
        while (pairsWritten.load(std::memory_order_relaxed) * 2 < std::min(packet + 2, 2 * kPairs))
            std::this_thread::yield();
        ring.read(out.data(), kBlock, 1.0f, now);
        for (int i = 0; i < kBlock; ++i) {
            if (out[i * 2] != -out[i * 2 + 1])
                ++mismatched;
        }
    }
    readerPacket.store(2 * kPairs, std::memory_order_relaxed);
    writer.join();
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(ring.stats().packets, static_cast<std::uint64_t>(2 * kPairs));
    EXPECT_TRUE(ring.stats().playing);
}

} // namespace
} // namespace parvolan::fastaudio
