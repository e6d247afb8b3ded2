#pragma once

#include "app/services/sound_sharing/jitter_buffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace parvolan {

// Reads the blocks a jitter buffer releases at a rate a few hundred parts per million away from 1,
// so that the sender's clock, which never runs exactly at ours, is followed without clicks. It
// measures how late each frame is read against the time it stands for, keeps that delay where it
// was when the stream settled (moved by steering alone as the buffer's target moves), and skips
// ahead with a smooth crossfade when the delay has grown by more than 15 ms beyond that or the
// buffer keeps spare packets for long. Used on the event loop only.
class SourceStretch {
public:
    // The local clock time a released block stands for, given its packet time and now; nothing when
    // that is not known yet (for a received stream: the link's clock mapping).
    using Place = std::function<std::optional<std::int64_t>(std::int64_t packetTime, std::int64_t now)>;

    // Largest rate away from 1, and the largest change of it per block.
    static constexpr double kMaxOffset = 0.0003;
    static constexpr double kRateStep = 0.0000004;
    static constexpr int kMaxSkip = 4800;

    struct Counters {
        std::uint64_t skips = 0;
        std::uint64_t restarts = 0;
    };

    // The buffer must outlive the stretch; the owner keeps pushing into it.
    SourceStretch(JitterBuffer& jitter, Place place);

    // The next 480 frames, interleaved, or nothing while nothing can be played. Called once per
    // engine frame with the current local time. The samples stay valid until the next call.
    std::optional<std::span<const std::int16_t>> pop(std::int64_t now);
    // How late the sound is played, in microseconds: from the first block with a known time after
    // a start, the mean so far while the delay to hold is measured, then smoothed.
    std::optional<std::int64_t> lateUs() const;

    int channels() const { return m_jitter.channels(); }
    double rate() const { return m_rate; }
    bool settled() const { return m_settled; }
    const Counters& counters() const { return m_counters; }

private:
    struct Mark {
        std::int64_t frame;
        std::int64_t time;
    };

    std::optional<double> levelAt(std::int64_t now) const;
    void append(std::span<const std::int16_t> block, std::int64_t now);
    std::int16_t readAt(double pos, int channel) const;
    std::span<const std::int16_t> drain();
    std::span<const std::int16_t> skipAhead(std::int64_t now);
    void steer(std::int64_t now);
    void stepRateTowards(double goal);
    void trim();
    void restart();
    void resetBaseline();

    JitterBuffer& m_jitter;
    Place m_place;
    int m_channels;
    std::vector<std::int16_t> m_ring;
    std::int64_t m_fill = 0;
    double m_pos = 0.0;
    std::vector<Mark> m_marks;
    bool m_primed = false;
    bool m_ready = false;
    int m_count = 0;
    double m_sum = 0.0;
    std::optional<double> m_baseline;
    int m_baseTarget = 0;
    bool m_settled = false;
    std::optional<double> m_smooth;
    std::optional<double> m_err;
    double m_rate = 1.0;
    double m_integ = 0.0;
    std::int64_t m_pendingSkip = 0;
    int m_minDepth = 0;
    int m_minCount = 0;
    std::vector<std::int16_t> m_block;
    Counters m_counters;
};

} // namespace parvolan
