#pragma once

// The sound engine of one run: built at start-up, given this computer's identity and name as
// they arrive, reaching devices through the hub, asking the owner at the owner desk.

#include <QString>

#include <memory>

namespace parvolan {

class AudioIO;
class DeviceHub;
class KnownDevices;
class OwnerDesk;
class PeerChannelTaker;
class SettingsStore;
class SoundEngine;
class SoundPeers;
class SoundTraceLog;

// What the owner is asked when a device wants this computer's microphone, sound or speaker:
// OwnerQuestion::what holds "what" and "text" (the question); answered "no", "once" or "always".
inline const QString kSoundQuestion = QStringLiteral("sound");

class SoundEngineParts {
public:
    // The name this computer goes by in the engine's words until the hub knows its own.
    static inline const QString kDefaultName = QStringLiteral("Computer");

    SoundEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known, std::shared_ptr<OwnerDesk> owner,
                     std::shared_ptr<PeerChannelTaker> sockets, std::unique_ptr<AudioIO> io);
    ~SoundEngineParts();
    SoundEngineParts(const SoundEngineParts&) = delete;
    SoundEngineParts& operator=(const SoundEngineParts&) = delete;

    SoundEngine& engine() const { return *m_engine; }

    // Takes the sound sockets other devices open on this computer's peer servers, which makes
    // the servers made from now on announce "audio".
    void takeSockets();

private:
    DeviceHub& m_hub;
    std::shared_ptr<PeerChannelTaker> m_sockets;
    std::unique_ptr<AudioIO> m_io;
    std::unique_ptr<SoundPeers> m_peers;
    std::shared_ptr<SoundTraceLog> m_trace;
    std::shared_ptr<QString> m_name = std::make_shared<QString>(kDefaultName);
    std::unique_ptr<SoundEngine> m_engine;
};

// The engine of this run, made and wired once; it loads its choices and this device's identity
// without holding up the start. `io` is the host's sound (none: the host channel's own).
std::unique_ptr<SoundEngineParts> startSoundEngine(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                                   std::shared_ptr<OwnerDesk> owner,
                                                   std::shared_ptr<PeerChannelTaker> sockets,
                                                   std::unique_ptr<AudioIO> io = nullptr);

} // namespace parvolan
