/*
 * Counts the users of each capture source so that the first starts it and the last stops it. The
 * count, the pending start and the packetizer of a source sit in one shared State. The coroutines
 * hold that State themselves, so they can finish after the CaptureUsers object is gone.
 */
#include "app/services/sound_media/capture_users.h"

#include "app/core/log/logging_service.h"
#include "app/services/sound_sharing/audio_io.h"
#include "toolkit/completer.h"

namespace parvolan {

namespace {

const QString kCaptureTag = QStringLiteral("Sound capture");
// The microphone is cut as mono, any other source as stereo.
int channelsOf(const QString& source) { return source == QLatin1String("mic") ? 1 : 2; }

} // namespace

// One attempt to start a capture, which later users wait on. Its address also tells one attempt
// from the next.
struct CaptureUsers::Start {
    toolkit::Completer<void> done;
};

CaptureUsers::CaptureUsers(AudioIO& io, Hooks hooks) : m_state(std::make_shared<State>()) {
    m_state->io = &io;
    m_state->hooks = std::move(hooks);
}

Task<void> CaptureUsers::use(QString source) { return useIn(m_state, std::move(source)); }
Task<void> CaptureUsers::drop(QString source) { return dropIn(m_state, std::move(source)); }

Task<void> CaptureUsers::useIn(std::shared_ptr<State> state, QString source) {
    const int previous = state->users.value(source, 0);
    // Counted before the first wait, so a second caller arriving meanwhile sees a user and does
    // not start the capture again.
    state->users.insert(source, previous + 1);
    const auto leave = [&state, &source] {
        const int left = state->users.value(source, 0) - 1;
        if (left > 0)
            state->users.insert(source, left);
        else
            state->users.remove(source);
    };
    if (previous > 0) {
        const auto found = state->starts.find(source);
        if (found == state->starts.end())
            co_return;
        // Copied out of the map, because drop or ended may erase the entry while this waits.
        const toolkit::Completer<void> started = found->second->done;
        try {
            co_await started;
        } catch (...) {
            leave();
            throw;
        }
        co_return;
    }
    if (!state->io)
        throw AudioIOException::unsupported();
    if (source == QLatin1String("mic") && state->hooks.hardware &&
        state->hooks.hardware().mic != QLatin1String("granted")) {
        const bool granted = co_await state->io->requestMic();
        if (!granted) {
            leave();
            throw AudioIOException(QStringLiteral("denied"), QStringLiteral("The microphone is not allowed"));
        }
        if (state->hooks.refresh)
            co_await state->hooks.refresh();
        if (!state->io)
            throw AudioIOException::unsupported();
    }
    const auto start = std::make_shared<Start>();
    // The start and the packetizer are in place before the host is asked, so later users find the
    // start to wait on and early samples find a packetizer.
    state->starts[source] = start;
    state->packetizers[source] = {channelsOf(source), std::make_unique<AudioPacketizer>(channelsOf(source))};
    try {
        co_await state->io->startCapture(source);
    } catch (...) {
        leave();
        // During the wait ended or drop may have cleared this attempt and a new user begun
        // another; only this attempt's own entries may be removed.
        if (state->starts[source] == start) {
            state->starts.erase(source);
            state->packetizers.erase(source);
        }
        start->done.completeError(std::current_exception());
        throw;
    }
    start->done.complete();
}

Task<void> CaptureUsers::dropIn(std::shared_ptr<State> state, QString source) {
    const int left = state->users.value(source, 0) - 1;
    if (left > 0) {
        state->users.insert(source, left);
        co_return;
    }
    // Cleared before the host is asked to stop, so packetizer gives null from here on, even if the
    // stop fails.
    state->users.remove(source);
    state->starts.erase(source);
    state->packetizers.erase(source);
    if (!state->io)
        co_return;
    try {
        co_await state->io->stopCapture(source);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A capture did not stop: ") + QString::fromUtf8(e.what()), kCaptureTag);
    }
}

void CaptureUsers::ended(const QString& source) {
    m_state->users.remove(source);
    m_state->starts.erase(source);
    m_state->packetizers.erase(source);
}

// The pointer stays owned by the State and is good only until the source is dropped or ended, so
// look it up again for each use.
AudioPacketizer* CaptureUsers::packetizer(const QString& source, int channels) {
    const auto found = m_state->packetizers.find(source);
    if (found == m_state->packetizers.end() || found->second.first != channels)
        return nullptr;
    return found->second.second.get();
}

} // namespace parvolan
