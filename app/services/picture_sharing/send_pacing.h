#pragma once

#include "app/services/picture_sharing/camera_settings.h"

#include <array>
#include <cstdint>
#include <optional>

namespace parvolan {

// How one lend keeps up with its watcher: the frames it has in flight against a window drawn from
// the round trip, and its share of the encoder's bitrate, cut by a quarter when it falls behind
// and raised by a fifth while it keeps up. All times are microseconds of the shared clock.
class LendPace {
public:
    static constexpr std::int64_t kAllowanceUs = 60'000;
    static constexpr int kMinWindow = 3;
    static constexpr std::int64_t kCongestedHoldUs = 150'000;
    static constexpr std::int64_t kCutEveryUs = 1'000'000;
    static constexpr std::int64_t kRaiseAfterUs = 2'000'000;
    static constexpr std::int64_t kRoundTripWindowUs = 10'000'000;
    static constexpr int kRemembered = 64;

    // What to do with the next frame for this lend.
    enum class Verdict { send, hold, drop };

    LendPace(const CameraSettings& settings, std::int64_t now);

    // The frames at most in flight for a rate and a round trip, however slow the path.
    static int inFlightFor(int fps, std::int64_t roundTrip);
    static std::int64_t capOf(const CameraSettings& settings);

    // New settings from the watcher; a new picture starts again from its cap.
    void take(const CameraSettings& settings);
    // Two windows behind: drop (and cut, at most once a second); one window behind: hold.
    Verdict check(std::int64_t now);
    // The frame goes out with the sequence `next()` had; returns that sequence.
    std::int64_t sent(std::int64_t now);
    // A "got" for `seq`; false when it was not newer than the last one.
    bool acknowledge(std::int64_t seq, std::int64_t now);
    // Congestion: a quarter less, never below the floor, at most once a second.
    void cut(std::int64_t now);
    // A fifth more after two quiet seconds, never above the cap.
    void raise(std::int64_t now);
    // Marks the last change without a cut (a long hold counts as one for every lend).
    void changed(std::int64_t now) { m_lastChange = now; }

    bool behind() const { return inFlight() >= window(); }
    int inFlight() const { return int(m_next - m_acked - 1); }
    int window() const { return inFlightFor(m_fps, m_roundTrip); }
    std::int64_t next() const { return m_next; }
    std::int64_t acknowledged() const { return m_acked; }
    std::int64_t bitrate() const { return m_bitrate; }
    std::int64_t cap() const { return m_cap; }
    std::int64_t floor() const { return m_cap / 4; }
    std::int64_t roundTrip() const { return m_roundTrip; }
    int drops() const { return m_drops; }

private:
    void answered(std::int64_t seq, std::int64_t now);

    int m_fps = 30;
    std::int64_t m_cap = 0;
    std::int64_t m_next = 0;
    std::int64_t m_acked = -1;
    std::int64_t m_bitrate = 0;
    std::int64_t m_lastChange = 0;
    std::optional<std::int64_t> m_lastCut;
    std::array<std::int64_t, kRemembered> m_sendTimes{};
    std::int64_t m_roundTrip = 0;
    std::int64_t m_windowMin = 0;
    std::int64_t m_windowStart = 0;
    int m_drops = 0;
};

} // namespace parvolan
