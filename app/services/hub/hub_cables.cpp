// Phones on the cable, the road a module registers with the hub: entries of the nearby list,
// and cable roads of the clients the hub has. Without a registered road nothing here rides one.

#include "app/services/hub/internal/hub_steps.h"

#include "app/core/async/detached.h"
#include "app/services/hub/cable_road.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QHostAddress>

namespace parvolan::hub {

bool isLoopback(const QString& address) {
    QHostAddress parsed;
    return parsed.setAddress(address) && parsed.isLoopback();
}

Task<void> serveCables(Ptr s) {
    if (!s->cables)
        co_return;
    const QString name = co_await deviceName(s);
    // The name was awaited, so the hub may have been dropped or its server stopped meanwhile;
    // fingerprint and port are read only after this check.
    if (s->dropped || !s->serverRunning())
        co_return;
    const std::shared_ptr<CableRoad> cables = s->cables;
    const QString fingerprint = s->server->fingerprint();
    const QString id = s->selfId();
    const int port = s->server->boundPort();
    co_await cables->serve(fingerprint, id, name, port);
}

void cablesChanged(Ptr s) {
    if (s->cables)
        s->discovery->setCabled(s->cables->heard(s->now()));
}

void watchCables(Ptr s) {
    if (s->cablesWatched || !s->cables)
        return;
    // Set only once a road is there, so a call that comes too early leaves a later one free to
    // connect. A second connection would run the handler twice for each change.
    s->cablesWatched = true;
    const std::weak_ptr<HubState> weak = s;
    QObject::connect(s->cables.get(), &CableRoad::changed, s->timerOwner.get(), [weak] {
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
    // Takes in what the road hears already, since the signal tells only of later changes.
    cablesChanged(s);
}

// Answers whether some client gained or lost its cable road; a port that merely changes is handed
// on but does not count.
bool rideCables(Ptr s) {
    bool changed = false;
    for (const ClientPtr& client : s->clientList()) {
        const bool had = client->cableRoad().has_value();
        client->useCable(s->cables ? s->cables->portFor(client->fingerprint()) : std::nullopt);
        changed = changed || had != client->cableRoad().has_value();
    }
    return changed;
}

void proveCable(Ptr s, const ClientPtr& client, const QUrl& road) {
    HubClient* entry = s->find(client.get());
    // The road is noted before the confirm starts, so further answers over the same one return
    // here until watchCables resets it.
    if (!s->cables || !entry || !client->peerId() || entry->provenCable == road)
        return;
    entry->provenCable = road;
    startDetached(s->cables->confirm(road.port(), client->fingerprint(), *client->peerId()), kTag);
}

// Loopback alone does not prove a cable, as other programs on this machine answer there too; the
// port must be the one forwarded for this fingerprint.
bool baseIsCable(const HubState& s, const SecurePeerClient& client) {
    const QUrl base = client.base();
    if (!s.cables || !isLoopback(base.host()))
        return false;
    const std::optional<int> port = s.cables->portFor(client.fingerprint());
    return port && *port == base.port();
}

bool cabledFrom(const HubState& s, const PeerSession& session, const std::optional<QString>& fingerprint) {
    if (!s.cables || !session.deviceId || !fingerprint || !isLoopback(session.address))
        return false;
    return s.cables->carries(*session.deviceId, *fingerprint);
}

} // namespace parvolan::hub
