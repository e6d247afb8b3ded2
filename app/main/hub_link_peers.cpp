/*
 * Lets a live feature find and reach devices through the hub's list, which is searched anew on
 * each call. Opening tries the connection this computer dialled first and falls back to asking the
 * device to dial in. The two key functions file a channel under the same device key that list()
 * reports, as long as the hub knows the device.
 */
#include "app/main/hub_link_peers.h"
#include "app/main/phone_link_parts.h"

#include "app/core/log/logging_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/peer_socket_feature.h"

#include <QPointer>

namespace parvolan {

HubLinkPeers::HubLinkPeers(DeviceHub& hub, QString word, Opener open, QString tag, DialBack dialBack)
    : m_hub(hub), m_word(std::move(word)), m_open(std::move(open)), m_tag(std::move(tag)),
      m_dialBack(std::move(dialBack)) {
    connect(&hub, &DeviceHub::revisionChanged, this, &SoundPeers::changed);
}

QList<AudioPeer> HubLinkPeers::list() const {
    QList<AudioPeer> peers;
    for (const ConnectedDevice& device : m_hub.devices())
        if (device.features.contains(m_word) && !device.key.isEmpty())
            peers.append({device.key, device.name,
                          device.isComputer() ? QStringLiteral("computer") : QStringLiteral("phone"), {}});
    return peers;
}

Task<std::shared_ptr<MessageChannel>> HubLinkPeers::open(QString key) {
    // Held here: these peers may go while the channel is being opened.
    const QPointer<DeviceHub> hub(&m_hub);
    // Copied into the frame because `this` may be gone after the await; past that point only these
    // locals are used.
    const DialBack dialBack = m_dialBack;
    const Opener opener = m_open;
    const QString tag = m_tag;
    // A copy, since the hub's list may change while the channel is being opened.
    std::optional<ConnectedDevice> found;
    for (const ConnectedDevice& device : m_hub.devices())
        if (device.key == key)
            found = device;
    if (!found)
        throw SoundPeerUnreachable("Not connected");
    if (found->client && m_hub.isOpen(found->client.get())) {
        try {
            std::shared_ptr<MessageChannel> channel = co_await opener(found->client);
            co_return channel;
        } catch (const std::exception& e) {
            // A failed dial is not final: control drops out of the block to the dial-back below.
            LoggingService::info(QStringLiteral("No channel to a device: ") + QString::fromUtf8(e.what()), tag);
        }
    }
    // A device that joined this computer is asked to dial back: its socket comes in on the
    // feature's row and the engine, waiting for it, takes it as the link.
    if (hub && found->sessionKey && dialBack && dialBack(*found->sessionKey))
        co_return std::shared_ptr<MessageChannel>();
    throw SoundPeerUnreachable(("Cannot reach " + found->name).toStdString());
}

// A device with no session key cannot match, as an empty optional never equals a token.
QString socketKey(const DeviceHub& hub, const QString& token, const PeerSession& session) {
    for (const ConnectedDevice& device : hub.devices())
        if (device.sessionKey == token && !device.key.isEmpty())
            return device.key;
    return session.deviceId.value_or(PhoneLinkParts::sessionLinkId(token));
}

// `client` must not be null, since a client the hub does not list is keyed by its own fingerprint,
// as "fp:" and that value.
QString clientKey(const DeviceHub& hub, const std::shared_ptr<SecurePeerClient>& client) {
    for (const ConnectedDevice& device : hub.devices())
        if (device.client == client && !device.key.isEmpty())
            return device.key;
    return QStringLiteral("fp:") + client->fingerprint();
}

} // namespace parvolan
