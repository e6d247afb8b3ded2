#pragma once

#include <chrono>

namespace parvolan::camera {

// Seconds on the system's steady clock: the camera's pictures, analyses and previews are timed
// on it unless a test hands in a clock of its own.
inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace parvolan::camera
