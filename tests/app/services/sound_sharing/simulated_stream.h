#pragma once

// A simulated stream between two devices on injected clocks, with no wall time: a sender whose
// clock runs fast captures two tones and cuts them into packets with the real packetiser, and a
// network delays each packet by a random jitter, loses some of them singly and in bursts. The
// receiving side is up to the test. Also the measure of a heard stream against its clean signal.
// Plain C++ apart from the packet type, so the ring's ThreadSanitizer program can use it too.

#include "app/services/sound_sharing/audio_packetizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace parvolan::sim {

inline constexpr double kLeftHz = 440.0;
inline constexpr double kRightHz = 660.0;
inline constexpr double kLeftAmplitude = 8000.0;
inline constexpr double kRightAmplitude = 6000.0;

// The clean signal at the sender's frame k: a different tone on each channel, so a frame whose
// channels were swapped or mixed up shows as well.
inline std::int16_t cleanSample(std::int64_t k, int channel) {
    const double hz = channel == 0 ? kLeftHz : kRightHz;
    const double amplitude = channel == 0 ? kLeftAmplitude : kRightAmplitude;
    return std::int16_t(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(k) / 48000.0)));
}

struct NetworkShape {
    double seconds = 20.0;
    double senderPpm = 300.0;   // the sender's clock against ours
    std::int64_t baseDelayUs = 5000;
    std::int64_t jitterUs = 20000; // each packet: a further delay drawn evenly from 0 .. this
    double loss = 0.02;
    std::vector<double> burstsAt = {5.0, 12.0}; // local seconds where a burst of packets is lost
    int burstPackets = 60;
    unsigned seed = 62;
};

struct SentPacket {
    AudioPacket packet;
    std::int64_t arrival = 0; // local microseconds
    bool inBurst = false;
};

// The sender's clock reads kSenderOrigin more than ours at our 0 and runs senderPpm fast.
inline constexpr std::int64_t kSenderOrigin = 7000000000;

inline double senderTime(double localUs, double ppm) { return double(kSenderOrigin) + localUs * (1.0 + ppm * 1e-6); }
inline double localTime(double senderUs, double ppm) { return (senderUs - double(kSenderOrigin)) / (1.0 + ppm * 1e-6); }

// Everything the network delivers, in order of arrival. The sender captures 240 frames every 5 ms
// of its own clock and stamps them with its clock; a packet leaves when its last frame is captured.
inline std::vector<SentPacket> sendStream(const NetworkShape& shape) {
    std::mt19937 random(shape.seed);
    std::uniform_int_distribution<std::int64_t> jitter(0, shape.jitterUs);
    std::bernoulli_distribution lost(shape.loss);
    AudioPacketizer packetizer(2);
    std::vector<SentPacket> out;
    std::vector<std::int16_t> chunk(240 * 2);
    const auto chunks = std::int64_t(shape.seconds * 200.0);
    std::int64_t burstLeft = 0;
    std::size_t nextBurst = 0;
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t first = c * 240;
        for (int f = 0; f < 240; ++f) {
            chunk[std::size_t(2 * f)] = cleanSample(first + f, 0);
            chunk[std::size_t(2 * f + 1)] = cleanSample(first + f, 1);
        }
        const double firstUs = double(kSenderOrigin) + double(first) * 1e6 / 48000.0;
        for (AudioPacket& p : packetizer.add(chunk, std::llround(firstUs))) {
            const double leaves = localTime(firstUs + 240 * 1e6 / 48000.0, shape.senderPpm);
            if (nextBurst < shape.burstsAt.size() && leaves >= shape.burstsAt[nextBurst] * 1e6) {
                burstLeft = shape.burstPackets;
                ++nextBurst;
            }
            const bool inBurst = burstLeft > 0;
            if (inBurst)
                --burstLeft;
            const bool dropped = lost(random);
            if (inBurst || dropped)
                continue;
            SentPacket sent;
            sent.arrival = std::llround(leaves) + shape.baseDelayUs + jitter(random);
            sent.packet = std::move(p);
            out.push_back(std::move(sent));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const SentPacket& a, const SentPacket& b) { return a.arrival < b.arrival; });
    return out;
}

// The largest step between two neighbouring frames of one channel of an interleaved stream.
template <typename Sample>
double largestStep(const std::vector<Sample>& stream, int channels, int channel) {
    double worst = 0.0;
    for (std::size_t i = std::size_t(channels + channel); i < stream.size(); i += std::size_t(channels))
        worst = std::max(worst, std::abs(double(stream[i]) - double(stream[i - std::size_t(channels)])));
    return worst;
}

inline double cleanStep(int channel) {
    std::vector<std::int16_t> clean;
    for (std::int64_t k = 0; k < 48000; ++k)
        clean.push_back(cleanSample(k, channel));
    return largestStep(clean, 1, 0);
}

} // namespace parvolan::sim
