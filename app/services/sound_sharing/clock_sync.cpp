#include "app/services/sound_sharing/clock_sync.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace parvolan {

namespace {

// A drift is fitted only over enough round trips spread over enough time; before that the single
// fastest round trip is the best guess of the offset.
constexpr std::size_t kFitSamples = 4;
constexpr std::int64_t kFitSpanUs = 8000000;
// A round trip this much slower than the fastest one was held up somewhere: its stamp is skewed.
constexpr std::int64_t kDelayedSlackUs = 500;
// A player follows changes up to 100 parts per million by resampling without an audible change of
// pitch; anything beyond 20 ms is better taken at once than slewed for minutes.
constexpr double kSlewPerUs = 100.0 / 1000000.0;
constexpr double kJumpUs = 20000.0;

} // namespace

void ClockSync::add(std::int64_t now, std::int64_t t, std::int64_t theirs) {
    const std::int64_t rtt = now - t;
    if (rtt < 0)
        return;
    const std::int64_t local = t + rtt / 2;
    m_samples.push_back({local, theirs - local, rtt});
    if (m_samples.size() > kMaxSamples)
        m_samples.pop_front();
    fit();
}

std::optional<double> ClockSync::oneWayMs() const {
    if (m_samples.empty())
        return std::nullopt;
    std::int64_t best = m_samples.front().rtt;
    for (const Sample& sample : m_samples)
        best = std::min(best, sample.rtt);
    return double(best) / 2000.0;
}

void ClockSync::fit() {
    std::int64_t minRtt = m_samples.front().rtt;
    for (const Sample& sample : m_samples)
        minRtt = std::min(minRtt, sample.rtt);
    const std::int64_t limit = minRtt + std::max<std::int64_t>(kDelayedSlackUs, minRtt / 2);
    std::vector<const Sample*> good;
    good.reserve(m_samples.size());
    for (const Sample& sample : m_samples)
        if (sample.rtt <= limit)
            good.push_back(&sample);
    const std::int64_t span = good.back()->local - good.front()->local;
    if (good.size() < kFitSamples || span < kFitSpanUs) {
        const Sample* best = &m_samples.front();
        for (const Sample& sample : m_samples)
            if (sample.rtt < best->rtt)
                best = &sample;
        m_offset = double(best->offset);
        m_base = best->local;
        return;
    }
    const auto n = std::int64_t(good.size());
    std::int64_t sumLocal = 0;
    double sumOffset = 0.0;
    for (const Sample* sample : good) {
        sumLocal += sample->local;
        sumOffset += double(sample->offset);
    }
    const std::int64_t meanLocal = sumLocal / n;
    const double meanOffset = sumOffset / double(n);
    double sxx = 0.0;
    double sxy = 0.0;
    for (const Sample* sample : good) {
        const double dx = double(sample->local - meanLocal);
        const double dy = double(sample->offset) - meanOffset;
        sxx += dx * dx;
        sxy += dx * dy;
    }
    m_slope = sxx == 0.0 ? 0.0 : std::clamp(sxy / sxx, -kMaxSlope, kMaxSlope);
    m_offset = meanOffset;
    m_base = meanLocal;
}

std::optional<std::int64_t> ClockSync::toLocal(std::int64_t theirs, std::int64_t now) {
    if (!m_offset)
        return std::nullopt;
    const double target = *m_offset + m_slope * double(now - m_base);
    double out = target;
    if (m_lastOut && m_lastOutAt && m_samples.size() >= kFitSamples && std::abs(target - *m_lastOut) <= kJumpUs) {
        if (now > *m_lastOutAt) {
            const double dt = double(now - *m_lastOutAt);
            const double predicted = *m_lastOut + m_slope * dt;
            const double allowed = dt * kSlewPerUs;
            out = predicted + std::clamp(target - predicted, -allowed, allowed);
        } else {
            out = *m_lastOut;
        }
    }
    m_lastOut = out;
    if (!m_lastOutAt || now > *m_lastOutAt)
        m_lastOutAt = now;
    return theirs - std::llround(out);
}

} // namespace parvolan
