#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace parvolan {

// Maps the clock of the device at the other end of one audio link onto this device's clock. It
// learns the offset and the drift between the two from ping round trips, and answers with a time
// that moves smoothly: one noisy round trip must never make scheduled sound jump. Used on the
// event loop only.
class ClockSync {
public:
    // One pong: `now` is when it came back here, `t` the local time the ping carried out, `theirs`
    // the peer's clock when the ping reached it.
    void add(std::int64_t now, std::int64_t t, std::int64_t theirs);
    // The local time of the peer's time `theirs`, judged at local time `now`; nothing before the
    // first pong. Each call moves the smoothing forward.
    std::optional<std::int64_t> toLocal(std::int64_t theirs, std::int64_t now);

    std::optional<double> offset() const { return m_offset; }
    double slope() const { return m_slope; }
    std::int64_t base() const { return m_base; }
    std::size_t sampleCount() const { return m_samples.size(); }
    // How long the way from the peer to here takes, in milliseconds: half the best round trip of
    // the samples kept (the two ways cannot be told apart); nothing before the first pong.
    std::optional<double> oneWayMs() const;

    // With a ping a second, the last minute and a half.
    static constexpr std::size_t kMaxSamples = 90;
    // Plus or minus 500 parts per million: any larger drift is a bad fit, not a real clock.
    static constexpr double kMaxSlope = 0.0005;

private:
    struct Sample {
        std::int64_t local;
        std::int64_t offset;
        std::int64_t rtt;
    };
    void fit();

    std::deque<Sample> m_samples;
    std::optional<double> m_offset;
    double m_slope = 0.0;
    std::int64_t m_base = 0;
    std::optional<double> m_lastOut;
    std::optional<std::int64_t> m_lastOutAt;
};

} // namespace parvolan
