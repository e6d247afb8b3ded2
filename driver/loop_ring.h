#pragma once

// The two loop buffers between an output device and its paired input device. Audio is addressed
// by sample time: a writer and a reader on the same clock meet at the same place without any
// handshake. Reading consumes: what no writer renews is heard as silence next time round.
// The real-time path takes only this ring's spin lock: no allocation, no mutex, no logging.

#include "driver/spin_guard.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace parvolan::mic {

inline constexpr int kChannels = 2;
inline constexpr int kSampleRate = 48'000;
inline constexpr std::uint32_t kRingFrames = 65'536;

class LoopRing {
public:
    LoopRing();

    // Copies up to kRingFrames frames of `frames` interleaved stereo frames into the ring at
    // sample time `sampleTime` (negative times count as 0), wrapping at the ring's end.
    void write(const float* buffer, std::uint32_t frames, double sampleTime);
    // Copies up to kRingFrames frames from the ring at `sampleTime` into `buffer` and zeroes what
    // it read. Frames of a longer request beyond kRingFrames are left as they were.
    void read(float* buffer, std::uint32_t frames, double sampleTime);
    // All silence (the reader's first start, and at start-up).
    void clear();

private:
    static std::uint32_t position(double sampleTime);

    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    std::array<float, kRingFrames * kChannels> m_samples{};
};

} // namespace parvolan::mic
