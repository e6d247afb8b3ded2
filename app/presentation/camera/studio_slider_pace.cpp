/*
 * Thins out a drag's values by the time of the last send; a value that comes too early is dropped,
 * not queued.
 */
#include "app/presentation/camera/studio_slider_pace.h"

#include <chrono>

namespace parvolan {

StudioSliderPace::StudioSliderPace(QObject* parent, std::function<std::int64_t()> now) : QObject(parent), m_now(std::move(now)) {
    if (!m_now)
        m_now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
}

void StudioSliderPace::moved(double value) {
    const std::int64_t at = m_now();
    if (m_lastSent && at - *m_lastSent < kEveryMs)
        return;
    m_lastSent = at;
    emit send(value);
}

void StudioSliderPace::finished(double value) {
    // Restarts the interval too, so a move arriving 50 ms after this value is dropped.
    m_lastSent = m_now();
    emit send(value);
}

} // namespace parvolan
