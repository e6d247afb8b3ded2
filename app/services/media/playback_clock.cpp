/*
 * Both `report` and `jump` store an anchor, a position paired with the time it held, and
 * `positionAt` works out every other moment from that pair.
 */
#include "app/services/media/playback_clock.h"

#include <cmath>

namespace parvolan {

namespace {

// A report closer than this to the prediction is eased toward; a farther one is a seek.
constexpr PlaybackClock::Duration kEaseWithin = std::chrono::milliseconds(450);
constexpr double kEaseShare = 0.3;

PlaybackClock::Duration processStopwatch() {
    using namespace std::chrono;
    // Set on the first call, so times start near zero.
    static const steady_clock::time_point started = steady_clock::now();
    return duration_cast<PlaybackClock::Duration>(steady_clock::now() - started);
}

} // namespace

PlaybackClock::PlaybackClock(TimeSource now)
    : m_now(now ? std::move(now) : TimeSource(processStopwatch)) {}

PlaybackClock::Duration PlaybackClock::positionAt(Duration time) const {
    Duration at = m_anchorPosition;
    if (m_playing)
        at += Duration(std::llround(double((time - m_anchorTime).count()) * m_speed));
    if (at < Duration::zero())
        return Duration::zero();
    // An unknown length sets no upper limit.
    if (m_length > Duration::zero() && at > m_length)
        return m_length;
    return at;
}

PlaybackClock::Duration PlaybackClock::position() const {
    return positionAt(m_now());
}

void PlaybackClock::report(Duration position, Duration length, bool playing, double speed) {
    const Duration now = m_now();
    // Predicted from the old anchor, speed and length, so this must come before they are
    // overwritten.
    const Duration predicted = positionAt(now);
    const Duration delta = position - predicted;
    const bool ease = playing && m_playing && speed == m_speed && std::abs(delta.count()) < kEaseWithin.count();
    // With 10.0 s predicted and 10.2 s reported, the new anchor is 10.06 s; a report of 11 s is
    // taken as it is.
    m_anchorPosition = ease ? predicted + Duration(std::llround(double(delta.count()) * kEaseShare)) : position;
    m_anchorTime = now;
    m_playing = playing;
    m_speed = speed;
    m_length = length;
}

void PlaybackClock::jump(Duration position) {
    m_anchorPosition = position;
    m_anchorTime = m_now();
}

} // namespace parvolan
