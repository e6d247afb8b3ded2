#pragma once

// The screen engine of one run: this computer's screen lent to the devices the owner lets watch
// it, and the screens of other devices watched here. Built at start-up, reaching devices through
// the hub, asking the owner at the owner desk, joined to the host's screen channel.

#include "app/services/picture_sharing/velk_camera.h"

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class CameraViews;
class DeviceHub;
class KnownDevices;
class OwnerDesk;
class PeerChannelTaker;
class RemoteControlSetting;
class ScreenIO;
class SettingsStore;
class SoundPeers;
class VelkCamera;

// What the owner is asked when a device wants to see this computer's screen: OwnerQuestion::what
// holds "kind" and "text" (the question); answered "no", "once" or "always".
inline const QString kScreenQuestion = QStringLiteral("screen");

// Asks the owner at `owner` whether the device of `ask` may see and work this computer's screen;
// nobody showing the question, or no answer in time, is a no.
Task<AudioAnswer> askScreenOwner(std::shared_ptr<OwnerDesk> owner, CameraAsk ask);
// The same for any kind of picture: the question goes out as `kind` ("screen", "camera").
Task<AudioAnswer> askPictureOwner(std::shared_ptr<OwnerDesk> owner, QString kind, CameraAsk ask);

class ScreenEngineParts {
public:
    static inline const QString kDefaultName = QStringLiteral("Computer");
    // Asks the device of a session under its token to dial its screen back; false when it cannot.
    using DialBack = std::function<bool(const QString& token)>;

    // Watched screens are shown on the run's picture `views`.
    ScreenEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known, std::shared_ptr<OwnerDesk> owner,
                      std::shared_ptr<PeerChannelTaker> sockets, DialBack dialBack, CameraViews& views);
    ~ScreenEngineParts();
    ScreenEngineParts(const ScreenEngineParts&) = delete;
    ScreenEngineParts& operator=(const ScreenEngineParts&) = delete;

    VelkCamera& engine() const { return *m_engine; }
    RemoteControlSetting& remoteControl() const { return *m_control; }

    // Takes the screen sockets other devices open on this computer's peer servers, which makes
    // the servers made from now on announce "screen".
    void takeSockets();

private:
    DeviceHub& m_hub;
    std::shared_ptr<PeerChannelTaker> m_sockets;
    std::unique_ptr<RemoteControlSetting> m_control;
    std::unique_ptr<ScreenIO> m_io;
    std::unique_ptr<SoundPeers> m_peers;
    std::shared_ptr<QString> m_name = std::make_shared<QString>(kDefaultName);
    std::unique_ptr<VelkCamera> m_engine;
};

} // namespace parvolan
