#pragma once

// What every live feature that links to other devices over the peer link (sound, screen) needs of
// the hub: the connected devices that announce its word, a channel to one, and the key a channel
// from a device is filed under, taken from who the hub knows opened it.

#include "app/core/async/task.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_engine/sound_peers.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class DeviceHub;
class SecurePeerClient;
struct PeerSession;

// The hub's connected devices that announce `word`, and the channel `open` dials to one.
class HubLinkPeers final : public SoundPeers {
public:
    using Opener = std::function<Task<std::shared_ptr<MessageChannel>>(std::shared_ptr<SecurePeerClient>)>;
    // Asks a device that joined this computer (by its session's token) to dial the feature's
    // socket row; false when it cannot be asked.
    using DialBack = std::function<bool(const QString& token)>;

    HubLinkPeers(DeviceHub& hub, QString word, Opener open, QString tag, DialBack dialBack = {});

    QList<AudioPeer> list() const override;
    Task<std::shared_ptr<MessageChannel>> open(QString key) override;

private:
    DeviceHub& m_hub;
    QString m_word;
    Opener m_open;
    QString m_tag;
    DialBack m_dialBack;
};

// The key a channel another device opened on this computer's server is filed under: the device's
// key in the hub's list, else the device id its session was paired with, else the session's. What
// the device says of itself on the channel never counts.
QString socketKey(const DeviceHub& hub, const QString& token, const PeerSession& session);
// The key of a device this computer dialled through `client`.
QString clientKey(const DeviceHub& hub, const std::shared_ptr<SecurePeerClient>& client);

} // namespace parvolan
