#pragma once

// The one clock of the four devices: sample time 0 lies at the anchor, and time stamps are given
// in whole periods of 16,384 frames (a little over 341 ms), so every device that asks within one
// period gets the same answer. Re-anchored whenever IO starts while no device runs. Times are in
// the graph clock's units (nanoseconds of the monotonic clock), handed in by the caller.

#include "driver/spin_guard.h"

#include <atomic>
#include <cstdint>

namespace parvolan::mic {

inline constexpr std::uint32_t kZeroTimeStampPeriod = 16'384;

struct ZeroTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 1; // never changes: the clock never jumps under a running device
};

class ZeroClock {
public:
    // ticksPerSecond: host-clock ticks in a second (1e9 for nanoseconds).
    explicit ZeroClock(double ticksPerSecond = 1e9);

    void anchor(std::uint64_t now);
    ZeroTimeStamp timeStamp(std::uint64_t now);
    // The sample time at `now` since the anchor (never negative).
    double sampleTimeAt(std::uint64_t now);

    double ticksPerFrame() const { return m_ticksPerFrame; }

private:
    const double m_ticksPerFrame;
    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    std::uint64_t m_anchor = 0;
    std::uint64_t m_periods = 0;
};

} // namespace parvolan::mic
