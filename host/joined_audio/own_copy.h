#pragma once

// The own copy: this computer's own sound, captured, played again on its own speakers a set
// time after it is heard, so that it sounds in step with the devices it is sent to. It is a
// low-latency player (peer "self", stream 0) fed by a fast sender of the system capture.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class FastPlayersReceiver;
class VelkAudio;

namespace sound {
class FastSending;
} // namespace sound

class OwnCopy {
public:
    using Log = std::function<void(const QString&)>;

    OwnCopy(VelkAudio& audio, sound::FastSending& sending, std::shared_ptr<FastPlayersReceiver> receiver, Log log);

    // The channel's "ownCopy": above 0 plays the copy `ms` after the sound is heard (only moving
    // the delay when it plays already); none, or not above 0, ends it. False, with nothing
    // changed, when there is no system capture or its player cannot start.
    bool set(std::optional<double> ms);

private:
    void log(const QString& line) const;

    VelkAudio& m_audio;
    sound::FastSending& m_sending;
    std::shared_ptr<FastPlayersReceiver> m_receiver;
    Log m_log;
};

} // namespace parvolan
