// The mixing bus and its limiter over 48 kHz stereo, one and eight sources per destination,
// against copying the same samples with memcpy as the floor: the CPU time per second of sound.
//   sound_mix_bench [seconds of sound] [runs]     (default 600 s, 5 runs; medians are printed)

#include "app/services/sound_sharing/audio_mix.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace parvolan;
using Clock = std::chrono::steady_clock;

namespace {

volatile long long g_sink = 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A second of a loud two-tone signal, so that the limiter has real work now and then.
std::vector<std::int16_t> tones() {
    std::vector<std::int16_t> samples(std::size_t(kSampleRate) * 2);
    for (std::size_t f = 0; f < std::size_t(kSampleRate); ++f) {
        const double t = double(f) / kSampleRate;
        samples[2 * f] = std::int16_t(std::lround(20000 * std::sin(2 * M_PI * 440 * t)));
        samples[2 * f + 1] = std::int16_t(std::lround(20000 * std::sin(2 * M_PI * 660 * t)));
    }
    return samples;
}

// Microseconds of CPU per second of sound: `sources` sources mixed into one destination.
double mixRun(const std::vector<std::int16_t>& second, int seconds, int sources, long long& sink) {
    AudioLimiter limiter;
    const auto start = Clock::now();
    for (int s = 0; s < seconds; ++s) {
        for (int frame = 0; frame < kSampleRate / kPacketFrames; ++frame) {
            const std::span<const std::int16_t> block(second.data() + std::size_t(frame) * kMixSamples, kMixSamples);
            AudioMix mix;
            for (int source = 0; source < sources; ++source)
                mix.add(block, 2, 0.9, frame == 0 ? 0.0 : 0.9);
            const auto out = mix.take(limiter);
            sink += out[std::size_t(frame) % out.size()];
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / seconds;
}

double copyRun(const std::vector<std::int16_t>& second, int seconds, int sources, long long& sink) {
    std::vector<std::int16_t> out(kMixSamples);
    const auto start = Clock::now();
    for (int s = 0; s < seconds; ++s) {
        for (int frame = 0; frame < kSampleRate / kPacketFrames; ++frame) {
            for (int source = 0; source < sources; ++source)
                std::memcpy(out.data(), second.data() + std::size_t(frame) * kMixSamples, kMixSamples * sizeof(std::int16_t));
            sink += out[std::size_t(frame) % out.size()];
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::int16_t> second = tones();
    long long sink = 0;
    for (const int sources : {1, 8}) {
        std::vector<double> ours, floor;
        for (int run = 0; run < runs; ++run) {
            ours.push_back(mixRun(second, seconds, sources, sink));
            floor.push_back(copyRun(second, seconds, sources, sink));
        }
        const double a = median(ours);
        const double b = median(floor);
        std::printf("bench: sound mix+limit of %d stereo source%s time: ours %.1f us per second of sound, memcpy %.1f us, ratio %.1f\n",
                    sources, sources == 1 ? "" : "s", a, b, b > 0 ? a / b : 0.0);
    }
    // Keeps the work from being optimised away.
    g_sink = sink;
    return 0;
}
