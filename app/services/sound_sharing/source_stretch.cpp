#include "app/services/sound_sharing/source_stretch.h"

#include "app/services/sound_sharing/audio_mix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parvolan {

namespace {

constexpr int kBaselineLevels = 100;
constexpr int kDepthWindow = 200;
constexpr int kNoDepth = 1 << 30;
// 15 ms of delay beyond the settled one is skipped rather than steered away.
constexpr double kSkipAbove = 720.0;
// Compacting only when this much can go keeps copying rare.
constexpr std::int64_t kStretchCompactFrames = 2048;
constexpr double kSmoothing = 0.01 / 4.01;
// How late the sound plays is told to whoever plays in step with it: smoothed over half a second,
// so that it trails a delay the steering moves at 300 ppm by 0.15 ms, not by 1.2 ms.
constexpr double kLateSmoothing = 0.01 / 0.51;
constexpr double kProportional = 0.0000008333333333333333;
constexpr double kIntegral = 0.000000008333333333333334;
constexpr double kStretchFramesPerMicro = double(kSampleRate) / 1000000.0;
constexpr double kStretchMicrosPerFrame = 1000000.0 / double(kSampleRate);

} // namespace

SourceStretch::SourceStretch(JitterBuffer& jitter, Place place)
    : m_jitter(jitter), m_place(std::move(place)), m_channels(jitter.channels()),
      m_block(std::size_t(m_channels) * kPacketFrames, 0) {
    m_marks.reserve(16);
    restart();
    m_counters.restarts = 0;
}

std::optional<std::span<const std::int16_t>> SourceStretch::pop(std::int64_t now) {
    if (!m_primed && !m_ready) {
        if (m_jitter.depth() < m_jitter.target())
            return std::nullopt;
        // Reading starts with the next call, so the first block has the whole target behind it.
        m_ready = true;
        return std::nullopt;
    }
    while (double(m_fill) - m_pos < m_rate * kPacketFrames + 3.0) {
        const auto block = m_jitter.pop();
        if (!block) {
            if (!m_primed)
                return std::nullopt;
            return drain();
        }
        append(*block, now);
    }
    m_primed = true;
    if (m_pendingSkip > 0)
        return skipAhead(now);
    steer(now);
    for (int i = 0; i < kPacketFrames; ++i) {
        for (int c = 0; c < m_channels; ++c)
            m_block[std::size_t(i * m_channels + c)] = readAt(m_pos, c);
        m_pos += m_rate;
    }
    trim();
    return std::span<const std::int16_t>(m_block);
}

std::optional<std::int64_t> SourceStretch::lateUs() const {
    // While the delay to hold is still measured, how late the sound plays is already known: a
    // device in step with this one would otherwise wait a second after every start to hear it.
    std::optional<double> frames = m_smooth ? m_smooth : m_baseline;
    if (!frames && m_count > 0)
        frames = m_sum / m_count;
    if (!frames)
        return std::nullopt;
    return std::llround(*frames * kStretchMicrosPerFrame);
}

std::optional<double> SourceStretch::levelAt(std::int64_t now) const {
    const Mark* mark = nullptr;
    for (const Mark& m : m_marks) {
        if (double(m.frame) <= m_pos)
            mark = &m;
        else
            break;
    }
    if (mark == nullptr)
        return std::nullopt;
    const double t = double(mark->time) + (m_pos - double(mark->frame)) * kStretchMicrosPerFrame;
    return (double(now) - t) * kStretchFramesPerMicro;
}

void SourceStretch::append(std::span<const std::int16_t> block, std::int64_t now) {
    if (const auto played = m_jitter.playedTime()) {
        if (const auto local = m_place(*played, now))
            m_marks.push_back({m_fill, *local});
    }
    const auto frames = std::int64_t(block.size()) / m_channels;
    const auto capacity = std::int64_t(m_ring.size()) / m_channels;
    if (m_fill + frames > capacity)
        m_ring.resize(std::size_t(std::max(m_fill + frames, capacity * 2) * m_channels), 0);
    std::copy(block.begin(), block.end(), m_ring.begin() + std::ptrdiff_t(m_fill * m_channels));
    m_fill += frames;
}

std::int16_t SourceStretch::readAt(double pos, int channel) const {
    const double value = readBetween(m_ring, m_channels, 0, channel, 0, m_fill - 1, pos);
    return std::int16_t(std::clamp(std::round(value), -32768.0, 32767.0));
}

std::span<const std::int16_t> SourceStretch::drain() {
    // The buffer ran dry: play out what is left, then wait for it to fill again. Its last block was
    // a fade to silence, so what is cut off here is already quiet.
    std::fill(m_block.begin(), m_block.end(), std::int16_t(0));
    for (int i = 0; i < kPacketFrames && m_pos + 2.0 < double(m_fill); ++i) {
        for (int c = 0; c < m_channels; ++c)
            m_block[std::size_t(i * m_channels + c)] = readAt(m_pos, c);
        m_pos += m_rate;
    }
    restart();
    return m_block;
}

std::span<const std::int16_t> SourceStretch::skipAhead(std::int64_t now) {
    const double need = m_rate * kPacketFrames + 3.0;
    while (double(m_fill) - m_pos < double(m_pendingSkip) + need && m_jitter.depth() > 1) {
        const auto block = m_jitter.pop();
        if (!block)
            break;
        append(*block, now);
    }
    const auto n = std::max<std::int64_t>(
        0, std::min<std::int64_t>(m_pendingSkip, std::int64_t(std::floor(double(m_fill) - m_pos - need))));
    // What could not be skipped stays as error, for the steering or a later skip.
    m_err = m_err.value_or(0.0) + double(m_pendingSkip - n);
    if (m_smooth)
        *m_smooth -= double(n);
    m_pendingSkip = 0;
    if (n > 0)
        ++m_counters.skips;
    for (int i = 0; i < kPacketFrames; ++i) {
        const double a = m_pos + double(i) * m_rate;
        const double b = a + double(n);
        const double w = 0.5 - 0.5 * std::cos(double(i + 1) * std::numbers::pi / kPacketFrames);
        for (int c = 0; c < m_channels; ++c) {
            const double from = readBetween(m_ring, m_channels, 0, c, 0, m_fill - 1, a);
            const double to = readBetween(m_ring, m_channels, 0, c, 0, m_fill - 1, b);
            m_block[std::size_t(i * m_channels + c)] =
                std::int16_t(std::clamp(std::round(from * (1.0 - w) + to * w), -32768.0, 32767.0));
        }
    }
    m_pos += double(n) + m_rate * kPacketFrames;
    trim();
    return m_block;
}

void SourceStretch::steer(std::int64_t now) {
    const auto level = levelAt(now);
    if (!m_baseline) {
        if (level) {
            m_sum += *level;
            if (++m_count == kBaselineLevels) {
                m_baseline = m_sum / kBaselineLevels;
                m_baseTarget = m_jitter.target();
                m_settled = true;
            }
        }
        // Until the delay to hold is known the rate relaxes towards what the steering had learnt.
        stepRateTowards(m_integ);
        return;
    }
    if (!level)
        return;
    if (m_settled) {
        m_minDepth = std::min(m_minDepth, m_jitter.depth());
        if (++m_minCount == kDepthWindow) {
            // Packets that waited beyond the target for the whole window are spare delay.
            const int excess = m_minDepth - m_jitter.target() - 1;
            m_minDepth = kNoDepth;
            m_minCount = 0;
            if (excess > 0) {
                m_pendingSkip = std::min<std::int64_t>(std::int64_t(excess) * kPacketFrames, kMaxSkip);
                *m_baseline -= double(m_pendingSkip);
                return;
            }
        }
    }
    m_smooth = m_smooth ? *m_smooth + (*level - *m_smooth) * kLateSmoothing : *level;
    // A target raised since the baseline was taken is delay the buffer asked for, not error.
    const double moved = double(m_jitter.target() - m_baseTarget) * kPacketFrames;
    const double e = *level - (*m_baseline + moved);
    m_err = m_err ? *m_err + (e - *m_err) * kSmoothing : e;
    // The target moves the delay to hold by steering alone. Whoever plays in step with this
    // stream hears every jump of its delay: a fallen target is no delay grown to skip, and a risen
    // one no delay lost that would have to be measured afresh at a level the stream never
    // reached. Only the delay beyond both the settled one and the target's is skipped, and only
    // a fall below both starts a new baseline.
    const double grown = *m_err + std::min(moved, 0.0);
    if (m_settled && grown > kSkipAbove) {
        m_pendingSkip = std::min<std::int64_t>(std::llround(grown), kMaxSkip);
        *m_err -= double(m_pendingSkip);
        return;
    }
    if (m_settled && *m_err + std::max(moved, 0.0) < -kSkipAbove) {
        resetBaseline();
        return;
    }
    const double p = *m_err * kProportional;
    const double integ = m_integ + kIntegral * *m_err * 0.01;
    if (std::abs(p + integ) <= kMaxOffset)
        m_integ = std::clamp(integ, -kMaxOffset, kMaxOffset);
    stepRateTowards(std::clamp(p + m_integ, -kMaxOffset, kMaxOffset));
}

void SourceStretch::stepRateTowards(double goal) {
    m_rate += std::clamp(goal - (m_rate - 1.0), -kRateStep, kRateStep);
}

void SourceStretch::trim() {
    std::size_t gone = 0;
    while (m_marks.size() - gone >= 2 && double(m_marks[gone + 1].frame) <= m_pos)
        ++gone;
    m_marks.erase(m_marks.begin(), m_marks.begin() + std::ptrdiff_t(gone));
    const auto drop = std::int64_t(std::floor(m_pos)) - 1;
    if (drop < kStretchCompactFrames)
        return;
    std::copy(m_ring.begin() + std::ptrdiff_t(drop * m_channels), m_ring.begin() + std::ptrdiff_t(m_fill * m_channels),
              m_ring.begin());
    m_fill -= drop;
    m_pos -= double(drop);
    for (Mark& m : m_marks)
        m.frame -= drop;
}

void SourceStretch::restart() {
    // Reading starts over four silent frames, so the first real frame has neighbours to
    // interpolate from.
    if (m_ring.size() < std::size_t(8 * m_channels))
        m_ring.resize(std::size_t(8 * m_channels));
    std::fill(m_ring.begin(), m_ring.begin() + 8 * m_channels, std::int16_t(0));
    m_fill = 4;
    m_pos = 0.0;
    m_marks.clear();
    m_primed = false;
    m_ready = false;
    resetBaseline();
    ++m_counters.restarts;
}

void SourceStretch::resetBaseline() {
    m_baseline.reset();
    m_count = 0;
    m_sum = 0.0;
    m_err.reset();
    m_settled = false;
    m_pendingSkip = 0;
    m_smooth.reset();
    m_minDepth = kNoDepth;
    m_minCount = 0;
}

} // namespace parvolan
