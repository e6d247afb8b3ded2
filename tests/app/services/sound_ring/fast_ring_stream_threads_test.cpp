// The simulated stream of the receive chain (a sender 300 ppm fast, 20 ms of jitter, 2 % loss,
// bursts of 60 lost packets) through the jitter and drift ring instead, as the low-latency player
// runs it: a network thread writes each packet when it arrives, a render thread reads 128-frame
// blocks, and a third thread takes the statistics. Each side keeps its own simulated clock; the
// writer may run up to 10 ms ahead of the render side, so writes and reads overlap. Built again
// under ThreadSanitizer, where any unordered hand-over between the threads fails the run.

#include "app/services/sound_ring/fast_ring.h"
#include "tests/app/services/sound_sharing/simulated_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace parvolan::fastaudio {
namespace {

// Fades of 64 frames, twice at once at most (a concealment's fade-out meeting a crossfade), on
// top of the tone's own steepest step.
double allowedRingStep(int channel) {
    const double amplitude = channel == 0 ? sim::kLeftAmplitude : sim::kRightAmplitude;
    return sim::cleanStep(channel) + 2.0 * amplitude / 64.0 + 4.0;
}

TEST(FastRingStreamThreadsTest, AJitteryLossyDriftingStreamPassesBetweenThreadsWithoutClicks) {
    const sim::NetworkShape shape;
    const std::vector<sim::SentPacket> packets = sim::sendStream(shape);
    constexpr int kBlock = 128;
    constexpr double kBlockUs = kBlock * 1e6 / 48000.0;
    constexpr double kStart = 1e9; // the ring's clock: any origin
    FastRing ring(2, true);

    std::atomic<double> renderClock{0.0};
    std::atomic<double> nextArrival{double(packets.front().arrival)};
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const sim::SentPacket& sent = packets[i];
            while (double(sent.arrival) > renderClock.load(std::memory_order_acquire) + 10000.0)
                std::this_thread::yield();
            const auto position = static_cast<std::uint32_t>(1000 + std::int64_t(sent.packet.seq) * 480);
            ring.write(position, sent.packet.samples.data(), 480, 3000, kStart + double(sent.arrival));
            const double next = i + 1 < packets.size() ? double(packets[i + 1].arrival) : std::numeric_limits<double>::infinity();
            nextArrival.store(next, std::memory_order_release);
        }
    });
    std::thread watcher([&] {
        while (!done.load(std::memory_order_acquire)) {
            ASSERT_LE(ring.stats().packets, packets.size());
            std::this_thread::yield();
        }
    });

    std::vector<float> heard;
    double ppmNearTheEnd = 0.0;
    std::thread render([&] {
        std::vector<float> out(kBlock * 2);
        const auto blocks = std::int64_t(shape.seconds * 1e6 / kBlockUs);
        heard.reserve(std::size_t(blocks) * kBlock * 2);
        for (std::int64_t b = 1; b <= blocks; ++b) {
            const double now = double(b) * kBlockUs;
            renderClock.store(now, std::memory_order_release);
            // Everything that arrived by now has been written before this block is read.
            while (nextArrival.load(std::memory_order_acquire) <= now)
                std::this_thread::yield();
            ring.read(out.data(), kBlock, 1.0f, kStart + now);
            heard.insert(heard.end(), out.begin(), out.end());
            if (b == blocks - 400)
                ppmNearTheEnd = ring.stats().rateOffsetPpm;
        }
        renderClock.store(std::numeric_limits<double>::infinity(), std::memory_order_release);
    });
    render.join();
    writer.join();
    done.store(true, std::memory_order_release);
    watcher.join();

    for (float& sample : heard)
        sample *= 32768.0f;
    for (int c = 0; c < 2; ++c)
        EXPECT_LE(sim::largestStep(heard, 2, c), allowedRingStep(c)) << "channel " << c;
    const FastRingStats stats = ring.stats();
    EXPECT_EQ(stats.packets, packets.size());
    EXPECT_GT(stats.concealedFrames, 0u) << "single losses were concealed";
    EXPECT_GE(stats.underruns, shape.burstsAt.size()) << "each burst empties the ring";
    EXPECT_LE(stats.underruns, shape.burstsAt.size() + 3);
    EXPECT_GT(ppmNearTheEnd, 100.0) << "reading faster after a sender 300 ppm fast";
    EXPECT_LT(ppmNearTheEnd, 500.0);
}

} // namespace
} // namespace parvolan::fastaudio
