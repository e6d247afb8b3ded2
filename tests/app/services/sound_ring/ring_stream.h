#pragma once

#include "app/services/sound_ring/fast_ring.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace parvolan::fastaudio {

// Reaches the ring's estimator and playout state, which the render thread keeps to itself.
class FastRingProbe {
public:
    explicit FastRingProbe(FastRing& ring) : ring_(ring) {}
    int aim(int n) { return ring_.aim(n); }
    int lateTarget() const { return ring_.lateTarget_.load(); }
    void setLateTarget(int frames) { ring_.lateTarget_.store(frames); }
    void setLastFrames(int frames) { ring_.lastFrames_.store(frames); }
    double skew() const { return ring_.skew_.load(); }
    int boost() const { return ring_.boost_; }
    void setBoost(int frames) { ring_.boost_ = frames; }
    int target() const { return ring_.target_; }
    bool present(std::int64_t index) const { return ring_.present(index); }
    float sample(std::int64_t index, int channel) const { return ring_.sampleAt(index, channel); }
    std::int64_t readFloor() const { return ring_.readFloor_.load(); }
    void setReadFloor(std::int64_t index) { ring_.readFloor_.store(index); }
    double readPosition() const { return ring_.readPosition_; }
    void setReadPosition(double position) { ring_.readPosition_ = position; }
    int crossfadeLeft() const { return ring_.crossfadeLeft_; }
    int shift(int want, int n) { return ring_.shift(want, ring_.writtenEnd(), n); }
    void applyVolume(float* out, int n, float volume) { ring_.applyVolume(out, n, volume); }
    void renderQuietly(float* out, int n, double position, double rate) { ring_.render(out, n, position, rate, false); }
    static double playoutRate(double err, double skew) { return FastRing::playoutRate(err, skew); }
    void crossFade(float* out, int n) { ring_.crossFade(out, n); }
    void publish() { ring_.publish(); }
    double baseline() const { return ring_.baseline_.load(); }

private:
    FastRing& ring_;
};

// A sender of equal packets (480 frames every 10 ms unless told) and a device reading blocks, both on one simulated
// clock in microseconds: each packet arrives at its send time plus its lateness, in order, so a
// late packet holds back the ones behind it as a stalled network does.
class RingStream {
public:
    explicit RingStream(FastRing& ring, int packetFrames = 480, std::uint32_t firstPosition = 1000)
        : packet(packetFrames), ring_(ring), interval_(packetFrames * 1000000.0 / 48000.0), position_(firstPosition) {}

    const int packet;

    std::function<double(std::int64_t packet)> lateness = [](std::int64_t) { return 0.0; };
    std::function<bool(std::int64_t packet)> lost = [](std::int64_t) { return false; };
    std::function<std::int16_t(std::int64_t frame, int channel)> signal = [](std::int64_t, int channel) {
        return static_cast<std::int16_t>(channel == 0 ? 8192 : -8192);
    };
    // Sender clock speed against the receiver's: 1.0003 sends 300 ppm fast.
    double senderSpeed = 1.0;

    double now() const { return now_; }
    std::int64_t packetsSent() const { return packet_; }

    // Moves the sender's stream position, as a sender restarting its numbering does.
    void jumpPosition(std::int64_t frames) { position_ += static_cast<std::uint32_t>(frames); }

    // Sends what has arrived by each block and reads `seconds` of `block`-frame blocks; every
    // output sample is appended to `out` when given.
    void run(double seconds, int block, std::vector<float>* out = nullptr, float volume = 1.0f) {
        const auto blocks = static_cast<std::int64_t>(seconds * 48000.0 / block);
        std::vector<float> buffer(static_cast<std::size_t>(block) * ring_.channels());
        for (std::int64_t b = 0; b < blocks; ++b) {
            now_ += block * 1000000.0 / 48000.0;
            sendUntil(now_);
            ring_.read(buffer.data(), block, volume, now_);
            if (out != nullptr)
                out->insert(out->end(), buffer.begin(), buffer.end());
        }
    }

    // Only the sender: packets for `seconds`, with no reads.
    void sendFor(double seconds) {
        now_ += seconds * 1000000.0;
        sendUntil(now_);
    }

private:
    void sendUntil(double until) {
        for (;;) {
            const double arrival = kStart + packet_ * interval_ / senderSpeed + lateness(packet_);
            if (arrival > until)
                return;
            if (!lost(packet_)) {
                samples_.resize(static_cast<std::size_t>(packet) * ring_.channels());
                for (int j = 0; j < packet; ++j)
                    for (int c = 0; c < ring_.channels(); ++c)
                        samples_[static_cast<std::size_t>(j) * ring_.channels() + c] = signal(packet_ * packet + j, c);
                ring_.write(position_, samples_.data(), packet, 3000, std::max(arrival, last_));
            }
            last_ = std::max(arrival, last_);
            position_ += packet;
            ++packet_;
        }
    }

    static constexpr double kStart = 5000000000.0;
    FastRing& ring_;
    const double interval_;
    std::uint32_t position_;
    std::int64_t packet_ = 0;
    double now_ = kStart;
    double last_ = 0;
    std::vector<std::int16_t> samples_;
};

} // namespace parvolan::fastaudio
