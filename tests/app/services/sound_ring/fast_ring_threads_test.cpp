#include "app/services/sound_ring/fast_ring.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace parvolan::fastaudio
