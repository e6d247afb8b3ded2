/*
 * Builds the shared state the hub's steps work on and answers small questions about it, such as
 * which entry belongs to a client. The constructor settles on one set of feature words for both
 * server and clients and completes the visibility chain, so the first change has nothing to wait
 * for.
 */
#include "app/services/hub/internal/hub_state.h"

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QObject>
#include <QTimer>

namespace parvolan {

HubState::HubState(SettingsStore& settingsStore, KnownDevices& knownDevices, DeviceUses& deviceUses,
                   TransferCenter* transferCenter, HubOptions hubOptions)
    : settings(settingsStore)
    , known(knownDevices)
    , uses(deviceUses)
    , transfers(transferCenter)
    , options(std::move(hubOptions))
    , timerOwner(std::make_unique<QObject>())
    , discovery(std::make_unique<PeerDiscovery>(options.discovery))
    , words(std::make_shared<PeerWords>()) {
    // Words handed in with the server options win over the fresh set; either way both option sets
    // end up holding the same object.
    if (options.server.words)
        words = options.server.words;
    options.server.words = words;
    options.client.words = words;
    // The first visibility change waits for nothing.
    visibilityChain.complete();
}

// Defined here because the header only forward-declares the types its unique pointers delete.
HubState::~HubState() = default;

void HubState::holdPassing(const std::shared_ptr<SecurePeerClient>& client) {
    // Dropped clients are swept on each call, so the list does not grow with past pairings.
    std::erase_if(passing, [](const std::weak_ptr<SecurePeerClient>& held) { return held.expired(); });
    passing.push_back(client);
}

QDateTime HubState::now() const {
    return options.now ? options.now() : QDateTime::currentDateTime();
}

void HubState::touch() {
    // Raised before the call, so a listener that reads the revision sees the new one.
    ++revision;
    if (onRevision)
        onRevision();
}

HubClient* HubState::find(const SecurePeerClient* client) {
    for (HubClient& entry : clients)
        if (entry.client.get() == client)
            return &entry;
    // The pointer returned above points into the list, so use it before `clients` changes.
    return nullptr;
}

const HubClient* HubState::find(const SecurePeerClient* client) const {
    return const_cast<HubState*>(this)->find(client);
}

QList<std::shared_ptr<SecurePeerClient>> HubState::clientList() const {
    QList<std::shared_ptr<SecurePeerClient>> list;
    list.reserve(clients.size());
    for (const HubClient& entry : clients)
        list.append(entry.client);
    return list;
}

bool HubState::serverRunning() const {
    return server && server->running();
}

QString HubState::selfId() const {
    return known.selfId().value_or(QString());
}

QString HubState::idOf(const SecurePeerClient& client) {
    return client.peerId().value_or(client.fingerprint().left(32));
}

} // namespace parvolan
