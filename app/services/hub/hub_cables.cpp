// Phones on the cable: entries of the nearby list, and cable roads of the clients the hub has.

#include "app/services/hub/internal/hub_steps.h"

#include "app/core/async/detached.h"
#include "app/services/cable/cable_peers.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QHostAddress>

namespace parvolan::hub {

namespace {

const QString kNoName = QStringLiteral("Device on the cable");

NearbyPeer nearbyOf(const CablePeer& peer, const QDateTime& now) {
    NearbyPeer nearby;
    nearby.id = *peer.id;
    nearby.fingerprint = peer.fingerprint;
    nearby.address = QStringLiteral("127.0.0.1");
    nearby.port = peer.port;
    nearby.lastSeen = now;
    nearby.cabled = true;
    const QString trimmed = peer.name.value_or(QString()).trimmed();
    nearby.name = trimmed.isEmpty() ? kNoName : trimmed;
    if (peer.platform) {
        nearby.platform = peer.platform;
    } else {
        const QString lower = peer.name.value_or(QString()).toLower();
        nearby.platform = lower.contains(QLatin1String("iphone")) || lower.contains(QLatin1String("ipad"))
                              ? QStringLiteral("ios")
                              : QStringLiteral("android");
    }
    nearby.features = peer.features.value_or(
        QStringList{QStringLiteral("inbox"), QStringLiteral("audio"), QStringLiteral("roads")});
    return nearby;
}

} // namespace

bool isLoopback(const QString& address) {
    QHostAddress parsed;
    return parsed.setAddress(address) && parsed.isLoopback();
}

Task<void> serveCables(Ptr s) {
    const QString name = co_await deviceName(s);
    if (s->dropped || !s->serverRunning())
        co_return;
    const std::shared_ptr<CablePeers> cables = s->cables;
    const QString fingerprint = s->server->fingerprint();
    const QString id = s->selfId();
    const int port = s->server->boundPort();
    co_await cables->serve(fingerprint, id, name, port);
}

void cablesChanged(Ptr s) {
    QList<NearbyPeer> listed;
    const QDateTime now = s->now();
    for (const CablePeer& peer : s->cables->peers())
        if (peer.id && !peer.id->isEmpty())
            listed.append(nearbyOf(peer, now));
    s->discovery->setCabled(std::move(listed));
}

void watchCables(Ptr s) {
    if (s->cablesWatched)
        return;
    s->cablesWatched = true;
    const std::weak_ptr<HubState> weak = s;
    QObject::connect(s->cables.get(), &CablePeers::changed, s->timerOwner.get(), [weak] {
        const Ptr state = weak.lock();
        if (!state || state->dropped)
            return;
        cablesChanged(state);
        // A phone that greeted again is proven again by its next answer over the cable.
        for (const ClientPtr& client : state->clientList())
            if (HubClient* entry = state->find(client.get()))
                entry->provenCable.reset();
        if (state->cableListening && rideCables(state))
            state->touch();
    });
    cablesChanged(s);
}

bool rideCables(Ptr s) {
    bool changed = false;
    for (const ClientPtr& client : s->clientList()) {
        const bool had = client->cableRoad().has_value();
        client->useCable(s->cables->portFor(client->fingerprint()));
        changed = changed || had != client->cableRoad().has_value();
    }
    return changed;
}

void proveCable(Ptr s, const ClientPtr& client, const QUrl& road) {
    HubClient* entry = s->find(client.get());
    if (!entry || !client->peerId() || entry->provenCable == road)
        return;
    entry->provenCable = road;
    startDetached(s->cables->confirm(road.port(), client->fingerprint(), *client->peerId()), kTag);
}

bool baseIsCable(const HubState& s, const SecurePeerClient& client) {
    const QUrl base = client.base();
    if (!isLoopback(base.host()))
        return false;
    const std::optional<int> port = s.cables->portFor(client.fingerprint());
    return port && *port == base.port();
}

bool cabledFrom(const HubState& s, const PeerSession& session, const std::optional<QString>& fingerprint) {
    if (!session.deviceId || !fingerprint || !isLoopback(session.address))
        return false;
    const QString wanted = fingerprint->toLower();
    for (const CablePeer& peer : s.cables->peers())
        if (peer.id == session.deviceId && peer.fingerprint.toLower() == wanted)
            return true;
    return false;
}

} // namespace parvolan::hub
