// The jitter and drift ring's cost per second of 48 kHz stereo: 480-frame packets written and
// 128-frame blocks read on one simulated clock, against a plain memcpy of the same samples into
// a float buffer as the floor. Printed, never asserted: the median of seven runs of 60 s of audio.
//   fast_ring_bench

#include "app/services/sound_ring/fast_ring.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using parvolan::fastaudio::FastRing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeconds = 60;
constexpr int kPacket = 480;
constexpr int kBlock = 128;
constexpr int kRuns = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds of CPU per second of audio through the ring.
double ringRun() {
    FastRing ring(2, false);
    std::vector<std::int16_t> packet(kPacket * 2);
    for (int j = 0; j < kPacket * 2; ++j)
        packet[static_cast<std::size_t>(j)] = static_cast<std::int16_t>((j * 37) % 20000 - 10000);
    std::vector<float> out(kBlock * 2);
    const double start = 1e10;
    std::int64_t sent = 0;
    float sink = 0;
    const auto began = Clock::now();
    const std::int64_t blocks = std::int64_t(kSeconds) * 48000 / kBlock;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const double now = start + b * kBlock * 1000000.0 / 48000.0;
        while (start + sent * 10000.0 <= now) {
            ring.write(static_cast<std::uint32_t>(sent * kPacket), packet.data(), kPacket, 0, start + sent * 10000.0);
            ++sent;
        }
        ring.read(out.data(), kBlock, 1.0f, now);
        sink += out[0];
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    if (sink == 12345.f)
        std::puts("");
    return us / kSeconds;
}

// The floor: the same samples converted to floats with no ring, stamps or statistics.
double copyRun() {
    std::vector<std::int16_t> packet(kPacket * 2, 1000);
    std::vector<std::int16_t> staged(kPacket * 2);
    std::vector<float> out(kPacket * 2);
    float sink = 0;
    const auto began = Clock::now();
    for (int p = 0; p < kSeconds * 100; ++p) {
        std::memcpy(staged.data(), packet.data(), staged.size() * sizeof(std::int16_t));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = staged[i] / 32768.0f;
        sink += out[static_cast<std::size_t>(p) % out.size()];
        packet[0] = static_cast<std::int16_t>(p);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    if (sink == 12345.f)
        std::puts("");
    return us / kSeconds;
}

} // namespace

int main() {
    std::vector<double> ring;
    std::vector<double> copy;
    for (int r = 0; r < kRuns; ++r) {
        ring.push_back(ringRun());
        copy.push_back(copyRun());
    }
    const double ringUs = median(ring);
    const double copyUs = median(copy);
    std::printf("fast ring, 48 kHz stereo, 480-frame packets in, 128-frame blocks out: %.1f us of CPU per second of audio\n", ringUs);
    std::printf("memcpy and convert of the same samples: %.1f us per second of audio (ring %.1fx)\n", copyUs,
                copyUs > 0 ? ringUs / copyUs : 0.0);
    return 0;
}
