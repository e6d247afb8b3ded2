/*
 * Folds the latency needs of the speakers into one playback delay, and keeps a margin that grows
 * when players run dry. resync applies a rise at once and notes since when there has been a
 * surplus; relax lowers the delay from that note, so it does nothing until resync has set it.
 */
#include "app/services/sound_media/speaker_delay.h"

#include <algorithm>

namespace parvolan {

std::int64_t SpeakerDelay::wanted(const Needs& needs) {
    std::int64_t want = kLeast;
    if (needs.speakerLatencyUs)
        want = std::max(want, *needs.speakerLatencyUs + needs.outputMarginUs);
    for (const std::int64_t need : needs.pushNeedsUs)
        want = std::max(want, need);
    return std::min(want, kMost);
}

std::optional<std::int64_t> SpeakerDelay::resync(const Needs& needs, std::int64_t now) {
    const std::int64_t want = wanted(needs);
    if (want > m_delayUs || m_delayUs == 0) {
        m_relaxSince.reset();
        return set(std::min(want + kHeadroom, kMost));
    }
    // With a delay of 200,000 the surplus starts counting at a want of 185,000 or less.
    if (want + kHeadroom <= m_delayUs - kSlack) {
        if (!m_relaxSince)
            m_relaxSince = now;
    } else {
        m_relaxSince.reset();
    }
    return std::nullopt;
}

std::optional<std::int64_t> SpeakerDelay::relax(const Needs& needs, std::int64_t now) {
    if (!m_relaxSince || now - *m_relaxSince < kRelaxAfter)
        return std::nullopt;
    // From 400,000 with a want of 150,000 the steps are 300,000, 200,000 and 160,000; the next
    // call finds no room and clears the note.
    const std::int64_t target = std::max(wanted(needs) + kHeadroom, m_delayUs - kRelaxStep);
    if (target >= m_delayUs) {
        m_relaxSince.reset();
        return std::nullopt;
    }
    m_relaxSince = now - kRelaxAgain;
    return set(target);
}

std::optional<std::int64_t> SpeakerDelay::set(std::int64_t us) {
    if (us == m_delayUs)
        return std::nullopt;
    m_delayUs = us;
    return us;
}

bool OutputMargin::adapt(std::uint64_t starves, std::int64_t now) {
    const std::int64_t before = m_us;
    if (starves > m_lastStarves) {
        m_us = std::min(m_us + 20'000, kMost);
        m_changedAt = now;
    } else if (now - m_changedAt > 30'000'000 && m_us > kLeast) {
        m_us = std::max(m_us - 10'000, kLeast);
        m_changedAt = now;
    }
    m_lastStarves = starves;
    return m_us != before;
}

} // namespace parvolan
