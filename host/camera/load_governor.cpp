/*
 * Smooths render times and turns long runs of slow or quick ones into single steps along a table
 * of work scales.
 */
#include "host/camera/load_governor.h"

namespace parvolan::camera {

std::optional<double> LoadGovernor::record(double ms) {
    // Zero marks an empty average: the first render after a step sets it outright, so times from
    // the old size do not count.
    m_drawMs = m_drawMs == 0 ? ms : 0.85 * m_drawMs + 0.15 * ms;
    bool slow = false;
    bool quick = false;
    if (m_drawMs > kSlowMs) {
        ++m_slowFor;
        m_quickFor = 0;
        slow = m_slowFor >= kSlowRenders;
    } else if (m_drawMs < kQuickMs) {
        ++m_quickFor;
        m_slowFor = 0;
        quick = m_quickFor >= kQuickRenders;
    } else {
        m_slowFor = 0;
        m_quickFor = 0;
    }
    int next = m_at;
    if (slow && m_at < int(kScales.size()) - 1)
        next = m_at + 1;
    else if (quick && m_at > 0)
        next = m_at - 1;
    if (next == m_at)
        return std::nullopt;
    m_at = next;
    m_slowFor = 0;
    m_quickFor = 0;
    m_drawMs = 0;
    return kScales[m_at];
}

} // namespace parvolan::camera
