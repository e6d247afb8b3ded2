#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace parvolan {

// Sits in front of one local player: the engine queues blocks with the local time their first
// frame is due, and every tick takes what the player needs so that each frame is heard at its due
// time. Small slow errors are read away at a rate within 300 parts per million of 1; a steady
// offset right after a start (over 2 ms) or a stable one later (over 12 ms) is removed by a 10 ms
// crossfade to where the waveform matches best; an error over 75 ms, a player that ran dry or the
// end of a run of audio stops it, and it starts again aligned, with fades. A move of the due times
// the owner makes on purpose (`retime`) is known exactly and taken at once. Used on the event loop.
class TimedPlayout {
public:
    static constexpr double kMaxOffset = 0.0003;
    // The rate moves by at most this much per second of takes.
    static constexpr double kGlidePerSecond = 0.00004;
    static constexpr int kFadeFrames = 120;
    static constexpr int kSpliceFrames = 480;
    static constexpr std::int64_t kHardErrorUs = 75000;

    struct Counters {
        std::uint64_t dropped = 0; // in 480-frame blocks
        std::uint64_t resyncs = 0;
        std::uint64_t starves = 0;
        std::uint64_t marksDiscarded = 0;
        std::uint64_t startSplices = 0;
        std::uint64_t heldSplices = 0;
        std::uint64_t retimeSplices = 0;
    };

    explicit TimedPlayout(int channels);

    // Queues interleaved samples whose first frame is due at local time `time`.
    void add(std::span<const std::int16_t> samples, std::int64_t time);
    // The samples to write to the player now, possibly none. `lead` is the player's latency and
    // `fedUntil` the local time until which it is already fed (at least now + lead). The samples
    // stay valid until the next call.
    std::span<const std::int16_t> take(std::int64_t now, std::int64_t fedUntil, std::int64_t lead);
    // Every frame queued, and every one the owner adds from now on, is due `us` later (earlier when
    // negative). A move that leaves the error at 1 ms or more is spliced away at the next take,
    // with a waveform match of at most half a millisecond either way; a smaller one is steered.
    void retime(std::int64_t us);

    int channels() const { return m_channels; }
    bool playing() const { return !m_stopped; }
    double rate() const { return m_rate; }
    // The smoothed timing error in microseconds (positive: heard late), while playing.
    double errorUs() const { return m_ema; }
    // Frames queued ahead of the reading position.
    double queuedFrames() const { return double(m_base + m_count) - m_pos; }
    // The jump of the last splice, in frames, as the waveform match chose it.
    std::int64_t lastSpliceFrames() const { return m_chosenJump; }
    const Counters& counters() const { return m_counters; }

private:
    struct Mark {
        std::int64_t frame;
        std::int64_t time;
        bool gap;
        std::optional<std::int64_t> takenAt;
    };
    enum class SpliceKind { Start, Held, Retime };

    std::int64_t due(double p) const;
    std::int64_t runStart() const;
    std::int64_t runEnd() const;
    double readAt(double x, int channel, std::int64_t end) const;
    double frameSum(std::int64_t frame) const;
    void trim();
    bool begin(std::int64_t h);
    bool steer(std::int64_t now, std::int64_t h);
    void glideTo(double goal, double dts);
    std::optional<double> heldOffset(std::int64_t now) const;
    std::int64_t beginSplice(std::int64_t jump, std::int64_t end, std::int64_t search);
    std::int64_t align(std::int64_t a, std::int64_t t, std::int64_t lo, std::int64_t hi) const;
    void spliced(std::int64_t now);
    void stop();

    int m_channels;
    std::vector<std::int16_t> m_ring;
    std::int64_t m_base = 0;
    std::int64_t m_count = 0;
    std::deque<Mark> m_marks;
    double m_pos = 0.0;
    bool m_stopped = true;
    int m_fadeIn = 0;
    double m_rate = 1.0;
    double m_integ = 0.0;
    double m_ema = 0.0;
    std::deque<std::pair<std::int64_t, double>> m_errors;
    std::optional<std::int64_t> m_lastTake;
    std::optional<std::int64_t> m_wantJump;
    std::int64_t m_wantJumpUs = 0;
    SpliceKind m_spliceKind = SpliceKind::Start;
    int m_splicing = 0;
    std::int64_t m_chosenJump = 0;
    std::int64_t m_spliceJumpUs = 0;
    std::optional<std::int64_t> m_noHeldBefore;
    // A retime left an error to splice once the playout can.
    bool m_retimeDue = false;
    std::int64_t m_startedAt = 0;
    double m_errorSum = 0.0;
    int m_errorCount = 0;
    bool m_measured = true;
    std::vector<std::int16_t> m_out;
    Counters m_counters;
};

} // namespace parvolan
