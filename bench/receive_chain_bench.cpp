// The receive chain of sound sharing over 48 kHz stereo, one and eight streams, each from encoded
// packets to the samples its player is given: decoding, the jitter buffer, the stretch over the
// link's clock mapping and timed playout, on a simulated clock with 5 ms of arrival jitter. The
// floor is copying the same samples with memcpy. Printed as CPU time per second of sound.
//   receive_chain_bench [seconds of sound] [runs]     (default 120 s, 5 runs; medians are printed)

#include "app/services/sound_sharing/audio_packet.h"
#include "app/services/sound_sharing/clock_sync.h"
#include "app/services/sound_sharing/jitter_buffer.h"
#include "app/services/sound_sharing/source_stretch.h"
#include "app/services/sound_sharing/timed_playout.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace parvolan;

namespace {

volatile long long g_sink = 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

struct Arrival {
    QByteArray bytes;
    std::int64_t at;
};

// A stream's packets as they come off the link: two tones, stamped 10 ms apart on a sender clock
// 50 ms ahead of ours, each arriving 2 to 7 ms after it was sent.
std::vector<Arrival> packetsFor(int seconds, int stream) {
    std::vector<Arrival> out;
    const int count = seconds * 100;
    out.reserve(std::size_t(count));
    for (int k = 0; k < count; ++k) {
        AudioPacket p;
        p.seq = std::uint32_t(k);
        p.time = std::int64_t(k) * kPacketMicros + 50000;
        p.channels = 2;
        p.stream = stream;
        p.samples.resize(2 * kPacketFrames);
        for (int f = 0; f < kPacketFrames; ++f) {
            const double t = double(k * kPacketFrames + f) / kSampleRate;
            p.samples[std::size_t(2 * f)] = std::int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * t)));
            p.samples[std::size_t(2 * f + 1)] = std::int16_t(std::lround(9000 * std::sin(2 * M_PI * 660 * t)));
        }
        out.push_back({p.encode(), std::int64_t(k) * kPacketMicros + 10000 + 2000 + (k * 7919 % 5000)});
    }
    return out;
}

struct Chain {
    ClockSync clock;
    JitterBuffer jitter{2};
    SourceStretch stretch{jitter, [this](std::int64_t time, std::int64_t now) { return clock.toLocal(time, now); }};
    TimedPlayout playout{2};
    std::size_t next = 0;
    double held = 0.0;
};

// Microseconds of CPU per second of sound for `streams` chains, ticked every 5 ms as the engine does.
double chainRun(const std::vector<std::vector<Arrival>>& packets, int seconds, long long& sink) {
    std::vector<std::unique_ptr<Chain>> chains;
    for (std::size_t s = 0; s < packets.size(); ++s) {
        chains.push_back(std::make_unique<Chain>());
        for (std::int64_t ping = 0; ping < 3; ++ping)
            chains.back()->clock.add(ping * 1000 + 3000, ping * 1000, ping * 1000 + 1500 + 50000);
    }
    const double start = cpuMicros();
    std::int64_t nextFrame = 0;
    for (std::int64_t now = 0; now < std::int64_t(seconds) * 1000000; now += 5000) {
        const bool frame = nextFrame <= now;
        for (std::size_t s = 0; s < chains.size(); ++s) {
            Chain& chain = *chains[s];
            const auto& arrivals = packets[s];
            while (chain.next < arrivals.size() && arrivals[chain.next].at <= now) {
                if (auto p = AudioPacket::decode(arrivals[chain.next].bytes))
                    chain.jitter.push(std::move(*p), arrivals[chain.next].at);
                ++chain.next;
            }
            if (frame) {
                if (const auto block = chain.stretch.pop(nextFrame))
                    chain.playout.add(*block, nextFrame + 150000);
            }
            chain.held = std::max(0.0, chain.held - 240.0);
            const auto out = chain.playout.take(now, now + 20000 + std::llround(chain.held / 0.048), 20000);
            chain.held += double(out.size() / 2);
            if (!out.empty())
                sink += out[out.size() / 2];
        }
        if (frame)
            nextFrame += kPacketMicros;
    }
    return (cpuMicros() - start) / seconds;
}

double copyRun(const std::vector<std::vector<Arrival>>& packets, int seconds, long long& sink) {
    std::vector<std::int16_t> out(2 * kPacketFrames);
    const double start = cpuMicros();
    for (const auto& arrivals : packets) {
        for (int k = 0; k < seconds * 100; ++k) {
            std::memcpy(out.data(), arrivals[std::size_t(k)].bytes.constData() + AudioPacket::kHeaderSize,
                        out.size() * sizeof(std::int16_t));
            sink += out[std::size_t(k) % out.size()];
        }
    }
    return (cpuMicros() - start) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    long long sink = 0;
    for (const int streams : {1, 8}) {
        std::vector<std::vector<Arrival>> packets;
        for (int s = 0; s < streams; ++s)
            packets.push_back(packetsFor(seconds, s));
        std::vector<double> ours, floor;
        for (int run = 0; run < runs; ++run) {
            ours.push_back(chainRun(packets, seconds, sink));
            floor.push_back(copyRun(packets, seconds, sink));
        }
        const double a = median(ours);
        const double b = median(floor);
        std::printf("bench: sound receive chain of %d stereo stream%s time: ours %.1f us CPU per second of sound, memcpy %.1f us, ratio %.1f\n",
                    streams, streams == 1 ? "" : "s", a, b, b > 0 ? a / b : 0.0);
    }
    // Keeps the work from being optimised away.
    g_sink = sink;
    return 0;
}
