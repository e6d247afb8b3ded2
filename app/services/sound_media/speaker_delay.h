#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace parvolan {

// How far behind the frame clock this computer's speaker and every speaker it pushes to play, so
// that the rooms hear one sound and not echoes of each other. It follows what the slowest of them
// needs: it rises at once, and falls only after 8 s of surplus, by at most 100 ms every 3 s, so a
// short hiccup of one device does not make the others jump back and forth.
class SpeakerDelay {
public:
    static constexpr std::int64_t kLeast = 40'000;
    static constexpr std::int64_t kMost = 600'000;
    static constexpr std::int64_t kHeadroom = 10'000;
    static constexpr std::int64_t kSlack = 5'000;
    static constexpr std::int64_t kRelaxAfter = 8'000'000;
    static constexpr std::int64_t kRelaxStep = 100'000;
    // After a step down the next comes 3 s later, not another 8.
    static constexpr std::int64_t kRelaxAgain = 5'000'000;

    struct Needs {
        // This computer's speaker player's latency, while it plays.
        std::optional<std::int64_t> speakerLatencyUs;
        std::int64_t outputMarginUs = 0;
        // What each device pushed to says it needs ahead.
        std::vector<std::int64_t> pushNeedsUs;
    };

    static std::int64_t wanted(const Needs& needs);

    // After a change of the outputs, the pushes or their needs: the new delay when it changes.
    std::optional<std::int64_t> resync(const Needs& needs, std::int64_t now);
    // The slow way down, from housekeeping: the new delay when it changes.
    std::optional<std::int64_t> relax(const Needs& needs, std::int64_t now);

    std::int64_t delayUs() const { return m_delayUs; }

private:
    std::optional<std::int64_t> set(std::int64_t us);

    std::int64_t m_delayUs = 0;
    std::optional<std::int64_t> m_relaxSince;
};

// The safety margin added to this computer's players and to what a play-in asks for: it grows
// by 20 ms whenever a player ran dry and shrinks by 10 ms after 30 quiet seconds.
class OutputMargin {
public:
    static constexpr std::int64_t kLeast = 30'000;
    static constexpr std::int64_t kMost = 200'000;

    // `starves`: how often the players here ran dry, in all. True when the margin changed.
    bool adapt(std::uint64_t starves, std::int64_t now);
    std::int64_t us() const { return m_us; }

private:
    std::int64_t m_us = kLeast;
    std::uint64_t m_lastStarves = 0;
    std::int64_t m_changedAt = 0;
};

} // namespace parvolan
