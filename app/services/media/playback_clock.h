#pragma once

#include <chrono>
#include <functional>

namespace parvolan {

// The position of a playing medium between the player's coarse reports: extrapolated from a
// monotonic clock every frame, and eased toward a report that disagrees only a little, so the
// drawn position neither stalls nor jumps back and forth.
class PlaybackClock {
public:
    using Duration = std::chrono::microseconds;
    // Monotonic time; the default is a stopwatch started once per process.
    using TimeSource = std::function<Duration()>;

    explicit PlaybackClock(TimeSource now = {});

    // A player's report: its position and length (zero or less: unknown), whether it plays and at what rate.
    void report(Duration position, Duration length, bool playing, double speed);
    // Sets the position after a seek, at the present time.
    void jump(Duration position);

    Duration positionAt(Duration time) const;
    Duration position() const;

    bool playing() const { return m_playing; }
    double speed() const { return m_speed; }
    Duration length() const { return m_length; }

private:
    TimeSource m_now;
    Duration m_anchorPosition{0};
    Duration m_anchorTime{0};
    Duration m_length{0};
    bool m_playing = false;
    double m_speed = 1.0;
};

} // namespace parvolan
