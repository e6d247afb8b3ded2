#pragma once

// The sound engine of one run: built at start-up, given this computer's identity and name as
// they arrive, reaching devices through the hub, asking the owner at the owner desk.

#include "app/core/async/task.h"
#include "app/presentation/sound/sound_window.h"
#include "app/services/sound_engine/sound_model.h"
#include "app/services/sound_live/sound_live_feature.h"

#include <QString>

#include <functional>
#include <memory>

namespace parvolan::toolkit {
class CaptureTap;
}

namespace parvolan {

namespace toolkit {
class MethodChannel;
}

class AudioIO;
class CableRoad;
class DeviceHub;
class KnownDevices;
class OwnerDesk;
class PeerChannelTaker;
class SettingsStore;
class SoundEngine;
class SoundPlane;
class SoundPeers;
class SoundTraceLog;
class WebSoundTaker;

// What the owner is asked when a device wants this computer's microphone, sound or speaker:
// OwnerQuestion::what holds "what" and "text" (the question); answered "no", "once" or "always".
// The window's sound sheet shows it.
inline const QString& kSoundQuestion = kSoundQuestionKind;

// Puts `ask` to the owner at `owner` for at most 80 s; no answer, or nobody showing the
// question, is a no.
Task<AudioAnswer> askSoundOwner(std::shared_ptr<OwnerDesk> owner, AudioAsk ask);

class SoundEngineParts {
public:
    // The name this computer goes by in the engine's words until the hub knows its own.
    static inline const QString kDefaultName = QStringLiteral("Computer");

    // Asks the device of a session under its token to dial its sound back; false when it cannot.
    using DialBack = std::function<bool(const QString& token)>;

    // `tap` carries the batches of `io`'s capture straight from its capture thread, so that served
    // sound leaves on a thread of its own; none: they come through `io` on the event loop.
    SoundEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known, std::shared_ptr<OwnerDesk> owner,
                     std::shared_ptr<PeerChannelTaker> sockets, DialBack dialBack, std::unique_ptr<AudioIO> io,
                     toolkit::CaptureTap* tap = nullptr);
    ~SoundEngineParts();
    SoundEngineParts(const SoundEngineParts&) = delete;
    SoundEngineParts& operator=(const SoundEngineParts&) = delete;

    SoundEngine& engine() const { return *m_engine; }
    // What moves the sound: the level meters and the in-step delay the pages show.
    SoundPlane& media() const { return *m_media; }

    // Takes the sound sockets other devices open on this computer's peer servers, which makes
    // the servers made from now on announce "audio", and those of browser pages the owner let in.
    void takeSockets();
    // Where the web file server hands the sound sockets of browser pages.
    const std::shared_ptr<WebSoundTaker>& browserSockets() const { return m_browsers; }
    // The host's cable to phones: the engine takes the sound of a device on it over the cable,
    // and moves its streams whenever the cable's devices change.
    void rideCable(std::shared_ptr<CableRoad> cable);
    // Asks the host's sound (`host`, its "parvolan/audio" channel) whether it is set to take every
    // stream over the network even where the cable reaches the device; from then on the cable
    // is not offered. Only the host that plays the engine's sound can say so.
    void probeRoad(toolkit::MethodChannel host);

private:
    DeviceHub& m_hub;
    std::shared_ptr<PeerChannelTaker> m_sockets;
    std::shared_ptr<WebSoundTaker> m_browsers;
    std::unique_ptr<AudioIO> m_io;
    std::unique_ptr<SoundPeers> m_peers;
    std::shared_ptr<SoundTraceLog> m_trace;
    std::shared_ptr<QString> m_name = std::make_shared<QString>(kDefaultName);
    // Read by the engine's cable test; none until the cable is ridden.
    std::shared_ptr<CableRoad> m_cable;
    // The host said to leave the cable out of the sound's roads.
    std::shared_ptr<bool> m_noCable = std::make_shared<bool>(false);
    // Made before the engine and gone after it: the engine's links end into it as they close.
    std::unique_ptr<SoundPlane> m_media;
    std::unique_ptr<SoundEngine> m_engine;
};

// The engine of this run, made and wired once; it loads its choices and this device's identity
// without holding up the start. `io` is the host's sound (none: nothing plays or captures), `tap`
// its capture thread's batches.
// How the device pages (by the fingerprint of a device's client) and the engine (by the key the
// hub's device list gives) name the connected devices.
SoundDeviceNames soundDeviceNames(const DeviceHub& hub);

// A device that joined this computer is reached by `dialBack`.
std::unique_ptr<SoundEngineParts> startSoundEngine(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                                   std::shared_ptr<OwnerDesk> owner,
                                                   std::shared_ptr<PeerChannelTaker> sockets,
                                                   SoundEngineParts::DialBack dialBack,
                                                   std::unique_ptr<AudioIO> io = nullptr,
                                                   toolkit::CaptureTap* tap = nullptr);

} // namespace parvolan
