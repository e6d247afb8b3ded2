#pragma once

// The camera engine of one run: the cameras of other devices watched here (this computer lends
// no camera of its own). Built at start-up, reaching devices through the hub, asking the owner at
// the owner desk, joined to the host's camera channel.

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class CameraActions;
class CameraViews;
class DeviceHub;
class KnownDevices;
class NativeCameraIO;
class OwnerDesk;
class PeerChannelTaker;
class SettingsStore;
class SoundPeers;
class VelkCamera;

// What the owner is asked when a device wants to see this computer's camera; the question is
// shaped as the screen's (OwnerQuestion::what holds "kind" and "text"), answered "no", "once" or
// "always".
inline const QString kCameraQuestion = QStringLiteral("camera");

class CameraEngineParts {
public:
    static inline const QString kDefaultName = QStringLiteral("Computer");
    // Asks the device of a session under its token to dial its camera back; false when it cannot.
    using DialBack = std::function<bool(const QString& token)>;

    // Watched cameras are shown on the run's picture `views`.
    CameraEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known, std::shared_ptr<OwnerDesk> owner,
                      std::shared_ptr<PeerChannelTaker> sockets, DialBack dialBack, CameraViews& views);
    ~CameraEngineParts();
    CameraEngineParts(const CameraEngineParts&) = delete;
    CameraEngineParts& operator=(const CameraEngineParts&) = delete;

    VelkCamera& engine() const { return *m_engine; }
    CameraActions& actions() const { return *m_actions; }
    // The host's picture views as the camera pages reach them: a watched screen's view is kept
    // and recorded through the same door.
    NativeCameraIO& io() const { return *m_io; }

    // Takes the camera sockets other devices open on this computer's peer servers, which makes
    // the servers made from now on announce "camera".
    void takeSockets();

private:
    DeviceHub& m_hub;
    std::shared_ptr<PeerChannelTaker> m_sockets;
    std::unique_ptr<NativeCameraIO> m_io;
    std::unique_ptr<SoundPeers> m_peers;
    std::shared_ptr<QString> m_name = std::make_shared<QString>(kDefaultName);
    std::unique_ptr<VelkCamera> m_engine;
    std::unique_ptr<CameraActions> m_actions;
};

} // namespace parvolan
