/*
 * Decides for one lend whether the next frame goes out, waits or is dropped, and which bitrate it
 * may use. sent() numbers the frames, acknowledge() closes them and feeds answered(), and the
 * round trip found there sizes the window that check() holds the frames in flight against. Every
 * time passed in must come from the same clock, since they are subtracted from each other.
 */
#include "app/services/picture_sharing/send_pacing.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

LendPace::LendPace(const CameraSettings& settings, std::int64_t now)
    : m_lastChange(now) {
    take(settings);
}

int LendPace::inFlightFor(int fps, std::int64_t roundTrip) {
    // At 30 fps and a 100 ms round trip, 160 ms cover 4.8 frames, so the window is 5; 350 ms of
    // frames, here 10, is the limit.
    const double frames = std::ceil(double(roundTrip + kAllowanceUs) * fps / 1'000'000.0);
    const int most = std::max(kMinWindow, fps * 350 / 1000);
    return std::clamp(int(frames), kMinWindow, most);
}

std::int64_t LendPace::capOf(const CameraSettings& settings) {
    const std::int64_t rate = qualitySize(settings.quality).bitrate;
    return settings.fps >= 50 ? rate * 8 / 5 : rate;
}

void LendPace::take(const CameraSettings& settings) {
    m_fps = settings.fps;
    m_cap = capOf(settings);
    m_bitrate = m_cap;
}

LendPace::Verdict LendPace::check(std::int64_t now) {
    const int n = inFlight();
    const int w = window();
    // Each drop moves m_lastChange even when cut() declines, so raise() counts its two seconds
    // from the last drop.
    if (n >= 2 * w) {
        ++m_drops;
        m_lastChange = now;
        cut(now);
        return Verdict::drop;
    }
    return n >= w ? Verdict::hold : Verdict::send;
}

std::int64_t LendPace::sent(std::int64_t now) {
    m_sendTimes[std::size_t(m_next % kRemembered)] = now;
    return m_next++;
}

bool LendPace::acknowledge(std::int64_t seq, std::int64_t now) {
    if (seq <= m_acked)
        return false;
    // Acknowledgements are cumulative: 7 after 4 also takes 5 and 6 out of flight.
    m_acked = seq;
    answered(seq, now);
    return true;
}

void LendPace::answered(std::int64_t seq, std::int64_t now) {
    // A sequence this far back has had its send time written over.
    if (m_next - seq > kRemembered || seq < 0)
        return;
    const std::int64_t sample = now - m_sendTimes[std::size_t(seq % kRemembered)];
    if (sample <= 0)
        return;
    if (m_windowMin == 0 || m_windowMin > sample)
        m_windowMin = sample;
    if (m_roundTrip == 0 || m_roundTrip > sample)
        m_roundTrip = sample;
    // The smallest sample of the window just ended: a path that got slower is followed.
    if (now - m_windowStart > kRoundTripWindowUs) {
        m_roundTrip = m_windowMin;
        m_windowMin = sample;
        m_windowStart = now;
    }
}

void LendPace::cut(std::int64_t now) {
    if (m_lastCut && now - *m_lastCut < kCutEveryUs)
        return;
    m_lastCut = now;
    // From a cap of 4,000,000 the cuts give 3,000,000, then 2,250,000, and stop at 1,000,000.
    m_bitrate = std::max(floor(), std::int64_t(std::llround(double(m_bitrate) * 0.75)));
}

void LendPace::raise(std::int64_t now) {
    if (now - m_lastChange <= kRaiseAfterUs || m_bitrate >= m_cap)
        return;
    m_bitrate = std::min(m_cap, std::int64_t(std::llround(double(m_bitrate) * 1.2)));
    m_lastChange = now;
}

} // namespace parvolan
