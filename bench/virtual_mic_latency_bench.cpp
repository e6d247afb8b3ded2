// Write-to-capture latency of one loop path: clicks played into SINK are heard back from SOURCE;
// the distance between the graph frame a click was written at and the frame it was captured at,
// in frames, PipeWire quanta and milliseconds (the median of the clicks).
//   virtual_mic_latency_bench SINK SOURCE LABEL [clicks]
// Prints "bench: LABEL latency: <frames> frames, <quanta> quanta, <ms> ms (quantum <n>)".

#include "pipewire_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 48'000;
constexpr int kSpacing = kRate / 2; // a click every half second: far more than any latency here

struct Bench {
    parvolan::bench::PipeWireLoop* loop = nullptr;
    pw_stream* play = nullptr;
    pw_stream* capture = nullptr;
    spa_hook playListener{}, captureListener{};
    int clicks = 10;
    long nextClick = kRate; // graph frame of the next click (after a second of settling)
    std::vector<long> written;
    std::vector<long> latencies;
    std::uint32_t quantum = 0;
};

long graphFrame(pw_stream* stream) {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.rate.denom == 0)
        return -1;
    return long(double(time.ticks) * kRate * time.rate.num / double(time.rate.denom));
}

void onPlay(void* data) {
    auto& bench = *static_cast<Bench*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(bench.play);
    if (!buffer)
        return;
    spa_data& plane = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(plane.data);
    std::uint32_t frames = plane.maxsize / 8;
    if (buffer->requested)
        frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
    const long at = graphFrame(bench.play);
    std::fill_n(samples, frames * 2, 0.0f);
    if (at >= 0 && int(bench.written.size()) < bench.clicks && bench.nextClick < at + long(frames)) {
        const long offset = std::max(0L, bench.nextClick - at);
        samples[offset * 2] = samples[offset * 2 + 1] = 0.8f;
        bench.written.push_back(at + offset);
        bench.nextClick = at + offset + kSpacing;
    }
    plane.chunk->offset = 0;
    plane.chunk->stride = 8;
    plane.chunk->size = frames * 8;
    pw_stream_queue_buffer(bench.play, buffer);
}

void onCapture(void* data) {
    auto& bench = *static_cast<Bench*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(bench.capture);
    if (!buffer)
        return;
    spa_data& plane = buffer->buffer->datas[0];
    const long at = graphFrame(bench.capture);
    if (plane.data && plane.chunk && at >= 0) {
        const auto* samples = reinterpret_cast<const float*>(static_cast<const char*>(plane.data) + plane.chunk->offset);
        const std::uint32_t frames = plane.chunk->size / 8;
        bench.quantum = frames;
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (samples[2 * i] <= 0.4f)
                continue;
            // Paired with the nearest click written: a click played before the ear was linked is
            // never heard and must not shift the pairs after it. Two streams may be told graph
            // positions a quantum apart, so a loop of one cycle can even read as slightly
            // negative; it is printed as measured.
            const long heard = at + long(i);
            long best = 0;
            bool found = false;
            for (const long written : bench.written)
                if (!found || std::labs(heard - written) < std::labs(heard - best))
                    best = written, found = true;
            if (found)
                bench.latencies.push_back(heard - best);
            if (int(bench.latencies.size()) >= bench.clicks - 1)
                bench.loop->quit();
        }
    }
    pw_stream_queue_buffer(bench.capture, buffer);
}

pw_stream* makeStream(Bench& bench, pw_core* core, const char* target, bool playing, spa_hook& listener,
                      const pw_stream_events& events) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             playing ? "Playback" : "Capture", PW_KEY_TARGET_OBJECT, target,
                                             PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    return parvolan::bench::stereoStream(core, playing ? "latency click" : "latency ear", props, playing, listener,
                                         events, &bench);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SINK SOURCE LABEL [clicks]\n", argv[0]);
        return 2;
    }
    parvolan::bench::PipeWireLoop loop(&argc, &argv);
    Bench bench;
    bench.loop = &loop;
    if (argc > 4)
        bench.clicks = std::max(1, std::atoi(argv[4]));
    if (!loop.core()) {
        std::fprintf(stderr, "virtual_mic_latency_bench: no sound server\n");
        return 1;
    }
    pw_stream_events playEvents{}, captureEvents{};
    playEvents.version = captureEvents.version = PW_VERSION_STREAM_EVENTS;
    playEvents.process = onPlay;
    captureEvents.process = onCapture;
    bench.capture = makeStream(bench, loop.core(), argv[2], false, bench.captureListener, captureEvents);
    bench.play = makeStream(bench, loop.core(), argv[1], true, bench.playListener, playEvents);
    loop.run(5 + bench.clicks);
    pw_stream_destroy(bench.play);
    pw_stream_destroy(bench.capture);
    if (bench.latencies.empty()) {
        std::printf("bench: %s latency: no click came back\n", argv[3]);
        return 1;
    }
    std::vector<long> sorted = bench.latencies;
    std::sort(sorted.begin(), sorted.end());
    const long median = sorted[sorted.size() / 2];
    std::printf("bench: %s latency: %ld frames, %.2f quanta, %.2f ms (quantum %u, %zu clicks)\n", argv[3], median,
                bench.quantum ? double(median) / bench.quantum : 0.0, median * 1000.0 / kRate, bench.quantum,
                bench.latencies.size());
    return 0;
}
