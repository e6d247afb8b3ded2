#pragma once

#include <QtGlobal>

#include <chrono>

namespace parvolan {

// The steady clock, for limits and intervals that must not jump with the wall clock. Classes
// that measure time take an optional clock of their own and fall back to these, so tests can
// move time by hand.
inline qint64 steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline qint64 steadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace parvolan
