/*
 * Turns host ticks into sample times since the anchor, stepped by whole periods or floored to
 * whole frames, under one spin lock.
 */
#include "driver/zero_clock.h"

#include "driver/loop_ring.h"

#include <cmath>

namespace parvolan::mic {

ZeroClock::ZeroClock(double ticksPerSecond) : m_ticksPerFrame(ticksPerSecond / kSampleRate) {}

void ZeroClock::anchor(std::uint64_t now) {
    SpinGuard guard(m_lock);
    m_anchor = now;
    // A count kept from the old anchor would push stamps ahead, since timeStamp never lowers it.
    m_periods = 0;
}

ZeroTimeStamp ZeroClock::timeStamp(std::uint64_t now) {
    const double period = m_ticksPerFrame * kZeroTimeStampPeriod;
    SpinGuard guard(m_lock);
    const double anchor = static_cast<double>(m_anchor);
    const double at = static_cast<double>(now);
    if (at >= anchor + double(m_periods + 1) * period) {
        // Catches up on several periods at once: 40,000 ticks past the anchor, at one tick a
        // frame, give 2.
        const auto passed = static_cast<std::uint64_t>(std::floor((at - anchor) / period));
        if (passed > m_periods) // never backwards
            m_periods = passed;
    }
    ZeroTimeStamp stamp;
    stamp.sampleTime = double(m_periods) * kZeroTimeStampPeriod;
    stamp.hostTime = m_anchor + static_cast<std::uint64_t>(double(m_periods) * period);
    return stamp;
}

double ZeroClock::sampleTimeAt(std::uint64_t now) {
    SpinGuard guard(m_lock);
    // An earlier time would wrap round in the unsigned subtraction below.
    if (now <= m_anchor)
        return 0;
    return std::floor(double(now - m_anchor) / m_ticksPerFrame);
}

} // namespace parvolan::mic
