#pragma once

#include <cstdint>

namespace parvolan {

// The one time base of every media time this device puts on the wire (packet times, ping and pong
// stamps): microseconds of a stopwatch the process starts the first time it asks. Two devices'
// times are related only through the clock mapping of the link between them.
class AudioClock {
public:
    AudioClock() = delete;
    // Whole microseconds since the process first asked; never goes backwards.
    static std::int64_t now();
    // The same clock's reading at a time of the system's monotonic clock, in microseconds: the
    // host's players and captures stamp their times on that one, shared by every process.
    static std::int64_t fromMonotonicUs(double monotonicUs);
};

} // namespace parvolan
