// The two ends of the two-host sound benchmarks (bench/sound_step_bench.py): one plays tone
// bursts, the other hears a sink's monitor; both note when each burst starts on the machine's
// monotonic clock, which every virtual host of one machine shares, so notes taken on two hosts
// compare directly.
//   sound_step_probe play SECONDS OUT [SINK]   bursts on SINK, else on the default output
//   sound_step_probe hear SINK SECONDS OUT     what SINK plays
// OUT gets one line per burst, "onset NS", and, when hearing, "gap NS MS" for every stretch of
// silence inside a burst, then "end BURSTS PEAK" (the loudest sample heard, 0 to 1).
// A burst is 600 ms of a 997 Hz tone at half scale, one a second: no latency or offset here
// comes near a second, so the bursts pair up unambiguously.

#include "pipewire_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

constexpr int kRate = parvolan::bench::kPipeWireRate;
constexpr long kPeriod = kRate;          // a burst every second
constexpr long kBurst = kRate * 6 / 10;  // 600 ms of tone
constexpr float kLevel = 0.5f;
constexpr double kHz = 997.0;
// Heard: above this; silent: below that. A sine of this level and pitch stays under the silent
// mark for about 13 µs around each zero crossing, far below a gap worth noting.
constexpr float kLoud = 0.1f;
constexpr float kQuiet = 0.02f;
// A burst starts after most of the 400 ms of silence between two; any shorter silence is a gap
// inside one, however long (a stream that stalls for 200 ms is a gap, not a new burst).
constexpr long kSilenceBeforeOnset = kRate * 3 / 10;
constexpr long kShortestGap = kRate / 500;       // 2 ms

struct Probe {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool playing = true;
    FILE* out = nullptr;
    long frame = 0; // frames written or heard so far
    long bursts = 0;
    float peak = 0.0f; // the loudest sample heard: tells a quiet output from a silent one
    // Hearing: frames since the last loud sample, where the current burst started, a gap's start.
    long quietRun = kSilenceBeforeOnset;
    long burstStart = -1;
    long gapStart = -1;
    std::int64_t gapStartNs = 0;
};

// When frame `offset` of the buffer under way meets the device, on the monotonic clock: the
// stream's graph time and its delay to the device (ahead when playing, behind when hearing).
std::int64_t frameNs(pw_stream* stream, bool playing, long offset) {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.rate.denom == 0 || time.now == 0)
        return -1;
    const double delayNs = double(time.delay) * 1e9 * time.rate.num / time.rate.denom;
    const double aheadNs = playing ? delayNs + double(time.buffered) * 1e9 / kRate : -delayNs;
    return std::int64_t(double(time.now) + aheadNs + double(offset) * 1e9 / kRate);
}

void onPlay(Probe& probe, float* samples, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const long at = (probe.frame + i) % kPeriod;
        if (at == 0) {
            std::fprintf(probe.out, "onset %lld\n", (long long)frameNs(probe.stream, true, long(i)));
            ++probe.bursts;
        }
        const float v =
            at < kBurst ? kLevel * float(std::sin(2 * std::numbers::pi * kHz * double(at) / kRate)) : 0.0f;
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    probe.frame += frames;
}

void onHear(Probe& probe, const float* samples, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const long at = probe.frame + i;
        const float v = std::fabs(samples[2 * i]);
        probe.peak = std::max(probe.peak, v);
        if (v > kLoud) {
            if (probe.quietRun >= kSilenceBeforeOnset && probe.burstStart < 0) {
                probe.burstStart = at;
                std::fprintf(probe.out, "onset %lld\n", (long long)frameNs(probe.stream, false, long(i)));
                ++probe.bursts;
            } else if (probe.gapStart >= 0 && at - probe.gapStart >= kShortestGap) {
                std::fprintf(probe.out, "gap %lld %.1f\n", (long long)probe.gapStartNs,
                             double(at - probe.gapStart) * 1000.0 / kRate);
            }
            probe.gapStart = -1;
            probe.quietRun = 0;
            continue;
        }
        if (v < kQuiet) {
            if (probe.quietRun == 0 && probe.burstStart >= 0) {
                probe.gapStart = at;
                probe.gapStartNs = frameNs(probe.stream, false, long(i));
            }
            ++probe.quietRun;
            // The burst's own end: silence up to the next one. What fell silent inside it was
            // noted as a gap when the tone came back.
            if (probe.quietRun >= kSilenceBeforeOnset) {
                probe.burstStart = -1;
                probe.gapStart = -1;
            }
        }
    }
    probe.frame += frames;
}

void onProcess(void* data) {
    auto& probe = *static_cast<Probe*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(probe.stream);
    if (!buffer)
        return;
    spa_data& plane = buffer->buffer->datas[0];
    if (probe.playing && plane.data) {
        std::uint32_t frames = plane.maxsize / 8;
        if (buffer->requested)
            frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
        onPlay(probe, static_cast<float*>(plane.data), frames);
        plane.chunk->offset = 0;
        plane.chunk->stride = 8;
        plane.chunk->size = frames * 8;
    } else if (plane.data && plane.chunk) {
        const auto* samples = reinterpret_cast<const float*>(static_cast<const char*>(plane.data) + plane.chunk->offset);
        onHear(probe, samples, plane.chunk->size / 8);
    }
    pw_stream_queue_buffer(probe.stream, buffer);
}

} // namespace

int main(int argc, char** argv) {
    const bool play = (argc == 4 || argc == 5) && std::strcmp(argv[1], "play") == 0;
    const bool hear = argc == 5 && std::strcmp(argv[1], "hear") == 0;
    if (!play && !hear) {
        std::fprintf(stderr, "usage: %s play SECONDS OUT [SINK] | hear SINK SECONDS OUT\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[play ? 2 : 3]);
    Probe probe;
    probe.playing = play;
    probe.out = std::fopen(argv[play ? 3 : 4], "w");
    if (!probe.out || seconds <= 0) {
        std::fprintf(stderr, "sound_step_probe: bad seconds or output\n");
        return 2;
    }
    parvolan::bench::PipeWireLoop loop(&argc, &argv);
    if (!loop.core()) {
        std::fprintf(stderr, "sound_step_probe: no sound server\n");
        return 1;
    }
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             play ? "Playback" : "Capture", PW_KEY_NODE_LATENCY, "256/48000",
                                             PW_KEY_MEDIA_ROLE, "Music", nullptr);
    if (play && argc == 5)
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, argv[4]);
    if (hear) {
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, argv[2]);
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = onProcess;
    probe.stream = parvolan::bench::stereoStream(loop.core(), play ? "step bursts" : "step ear", props, play,
                                                 probe.listener, events, &probe);
    loop.run(seconds);
    pw_stream_destroy(probe.stream);
    std::fprintf(probe.out, "end %ld %.4f\n", probe.bursts, double(probe.peak));
    std::fclose(probe.out);
    return 0;
}
