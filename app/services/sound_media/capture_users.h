#pragma once

#include "app/core/async/task.h"
#include "app/services/sound_sharing/audio_hardware.h"
#include "app/services/sound_sharing/audio_packetizer.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace parvolan {

class AudioIO;

// Who uses this computer's captures ("mic", "system"): the host captures a source once however
// many routes and devices take it, from its first user to its last, and each running capture
// cuts what it hears into packets. Users that come while the start is on its way wait for that
// same start and fail with it.
class CaptureUsers {
public:
    struct Hooks {
        // The hardware as last read, and a fresh read after the microphone was granted.
        std::function<AudioHardware()> hardware;
        std::function<Task<void>()> refresh;
    };

    CaptureUsers(AudioIO& io, Hooks hooks);

    // Finishes once the capture runs; AudioIOException("denied") when the microphone is not allowed.
    Task<void> use(QString source);
    // The last user stops the capture; a failure to stop is of no further use to anyone.
    Task<void> drop(QString source);
    // The host ended the capture itself: nobody uses it any more.
    void ended(const QString& source);

    int users(const QString& source) const { return m_state->users.value(source, 0); }
    // The packetizer of a running capture of `channels`; null when there is none.
    AudioPacketizer* packetizer(const QString& source, int channels);

private:
    struct Start;
    struct State {
        QPointer<AudioIO> io;
        Hooks hooks;
        QHash<QString, int> users;
        std::map<QString, std::shared_ptr<Start>> starts;
        std::map<QString, std::pair<int, std::unique_ptr<AudioPacketizer>>> packetizers;
    };
    static Task<void> useIn(std::shared_ptr<State> state, QString source);
    static Task<void> dropIn(std::shared_ptr<State> state, QString source);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
