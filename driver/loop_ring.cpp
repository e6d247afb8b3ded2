/*
 * Maps a sample time to a frame in a fixed ring and copies in at most two pieces under the spin
 * lock, up to the ring's end and then from its start.
 */
#include "driver/loop_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvolan::mic {

LoopRing::LoopRing() = default;

std::uint32_t LoopRing::position(double sampleTime) {
    const double whole = std::floor(std::max(sampleTime, 0.0));
    // The remainder is taken as a double because a large sample time would not fit 32 bits;
    // 65,540.7 gives frame 4.
    return static_cast<std::uint32_t>(std::fmod(whole, static_cast<double>(kRingFrames)));
}

void LoopRing::write(const float* buffer, std::uint32_t frames, double sampleTime) {
    const std::uint32_t count = std::min(frames, kRingFrames);
    const std::uint32_t at = position(sampleTime);
    // At frame 65,500, 100 frames split into 36 before the end and 64 from the start.
    const std::uint32_t first = std::min(count, kRingFrames - at);
    SpinGuard guard(m_lock);
    std::memcpy(&m_samples[std::size_t(at) * kChannels], buffer, std::size_t(first) * kChannels * sizeof(float));
    std::memcpy(m_samples.data(), buffer + std::size_t(first) * kChannels,
                std::size_t(count - first) * kChannels * sizeof(float));
}

void LoopRing::read(float* buffer, std::uint32_t frames, double sampleTime) {
    const std::uint32_t count = std::min(frames, kRingFrames);
    const std::uint32_t at = position(sampleTime);
    const std::uint32_t first = std::min(count, kRingFrames - at);
    const std::size_t firstSamples = std::size_t(first) * kChannels;
    const std::size_t restSamples = std::size_t(count - first) * kChannels;
    // One hold covers both copying and zeroing, or a write landing between them would be erased
    // unheard.
    SpinGuard guard(m_lock);
    float* const from = &m_samples[std::size_t(at) * kChannels];
    std::memcpy(buffer, from, firstSamples * sizeof(float));
    std::fill_n(from, firstSamples, 0.0f);
    std::memcpy(buffer + firstSamples, m_samples.data(), restSamples * sizeof(float));
    std::fill_n(m_samples.data(), restSamples, 0.0f);
}

void LoopRing::clear() {
    SpinGuard guard(m_lock);
    m_samples.fill(0.0f);
}

} // namespace parvolan::mic
