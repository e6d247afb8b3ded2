#include "app/services/sound_sharing/audio_clock.h"

#include <QElapsedTimer>

#include <cmath>
#include <ctime>

namespace parvolan {

namespace {

// Started by whoever asks first, from any thread: the static's initialisation is thread-safe,
// and reading an elapsed timer changes nothing in it.
QElapsedTimer startedWatch() {
    QElapsedTimer watch;
    watch.start();
    return watch;
}

} // namespace

std::int64_t AudioClock::now() {
    static const QElapsedTimer watch = startedWatch();
    return watch.nsecsElapsed() / 1000;
}

std::int64_t AudioClock::fromMonotonicUs(double monotonicUs) {
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const std::int64_t here = now();
    const double monotonicNow = double(monotonic.tv_sec) * 1e6 + double(monotonic.tv_nsec) / 1e3;
    return here - std::llround(monotonicNow - monotonicUs);
}

} // namespace parvolan
