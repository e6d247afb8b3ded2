#include "app/services/sound_sharing/audio_clock.h"

#include <QElapsedTimer>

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

} // namespace parvolan
