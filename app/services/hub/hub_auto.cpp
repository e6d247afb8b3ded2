// Auto-connect: the hub connects by itself to remembered devices the beacon hears, through the
// pairing flows registered with it, and follows the devices it holds links to when they move.

#include "app/services/hub/internal/hub_steps.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_pairer.h"

#include "app/core/async/detached.h"
#include "app/core/async/holds.h"
#include "app/core/log/velk_trace.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QTimer>

#include <algorithm>

namespace parvolan::hub {

namespace {

QString hostPort(const NearbyPeer& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

void autoSay(HubState& s, const NearbyPeer& peer, const QString& text, bool always) {
    if (!always && s.autoSaid.value(peer.id) == text)
        return;
    s.autoSaid.insert(peer.id, text);
    velkTrace(QStringLiteral("auto"), QStringLiteral("%1 (%2): %3").arg(peer.name, peer.address, text));
}

// Whether an earlier "asks its owner first" answer still holds for this device.
bool stillAsksOwner(const std::optional<std::pair<QDateTime, QString>>& pending, const NearbyPeer& device,
                    const QDateTime& now) {
    return pending && pending->second == hostPort(device) && pending->first.msecsTo(now) < 120'000;
}

// 0 before any failure, then 1, 2, 4, 8 and at most 15 seconds.
qint64 backOffSeconds(int failures) {
    if (failures <= 0)
        return 0;
    return std::clamp<qint64>(qint64(1) << std::min(failures - 1, 8), 1, 15);
}

bool isNetworkFailure(const std::exception_ptr& failure) {
    return holds<PeerNetworkException>(failure, [](const PeerNetworkException& network) {
        using Kind = PeerNetworkException::Kind;
        return network.kind() == Kind::socket || network.kind() == Kind::tls || network.kind() == Kind::timeout;
    });
}

bool asksOwnerFirst(const std::exception_ptr& failure) {
    return holds<PeerRequestException>(failure, [](const PeerRequestException& refusal) {
        return refusal.reason() == PeerRequestException::Reason::asksOwnerFirst;
    });
}

Task<void> awaitAuto(Ptr s, NearbyPeer peer, toolkit::Completer<ClientPtr> result) {
    std::exception_ptr failure;
    try {
        co_await result;
    } catch (...) {
        failure = std::current_exception();
    }
    if (s->dropped)
        co_return;
    s->autoBusy.remove(peer.id);
    if (!failure) {
        s->autoTried.remove(peer.id);
        s->autoFailures.remove(peer.id);
        autoSay(*s, peer, QStringLiteral("connected"), true);
        co_return;
    }
    autoSay(*s, peer, QStringLiteral("failed: %1").arg(LogError(failure).text), true);
    if (asksOwnerFirst(failure)) {
        s->autoPending.insert(peer.id, {s->now(), hostPort(peer)});
        s->autoFailures.remove(peer.id);
    } else if (isNetworkFailure(failure)) {
        s->autoFailures[peer.id] += 1;
    } else {
        s->autoSkip.insert(peer.id);
    }
}

bool follow(Ptr s, const ClientPtr& client, const QString& host, int port) {
    const HubClient* entry = s->find(client.get());
    if (!entry || entry->health != PeerHealth::reconnecting)
        return false;
    if (!client->moveTo(host, port))
        return false;
    startDetached(rememberClient(s, client, entry->name), kTag);
    retryNow(s, client.get());
    return true;
}

} // namespace

void watchAuto(Ptr s) {
    const std::weak_ptr<HubState> weak = s;
    const auto pass = [weak] {
        if (const Ptr state = weak.lock(); state && !state->dropped)
            autoConnect(state);
    };
    if (!s->autoWatching) {
        s->autoWatching = true;
        QObject::connect(s->discovery.get(), &PeerDiscovery::peersChanged, s->timerOwner.get(), pass);
        QObject::connect(&s->known, &KnownDevices::devicesChanged, s->timerOwner.get(), pass);
    }
    if (!s->autoTimer) {
        s->autoTimer = new QTimer(s->timerOwner.get());
        s->autoTimer->setInterval(s->options.autoPeriod);
        QObject::connect(s->autoTimer, &QTimer::timeout, s->timerOwner.get(), pass);
    }
    autoConnect(s);
}

void autoConnect(Ptr s) {
    trustHeard(s);
    followNetwork(s);
    if (!s->nearbyOn || !s->root || !s->pairer)
        return;
    QSet<QString> connected;
    for (const HubClient& entry : s->clients)
        connected.insert(entry.client->fingerprint().toLower());
    const QDateTime now = s->now();
    const bool background = s->options.isForeground && !s->options.isForeground();
    const QString own = s->server ? s->server->fingerprint().toLower() : QString();
    const QList<NearbyPeer> heard = s->discovery->peers();
    // Devices heard and remembered change by events, each of which runs this pass. Time alone
    // matters only to a try under way, one held back, a trust that waits, or a link that may
    // drop (the pass then connects again): only then does the pass repeat, so an idle program
    // with nobody around does not wake for it.
    bool waiting = !s->pendingTrust.isEmpty();
    for (const NearbyPeer& peer : heard) {
        const std::optional<KnownDevice> known = s->known.byId(peer.id);
        const QString fingerprint = peer.fingerprint.toLower();
        std::optional<QString> reason;
        bool already = false;
        if (!known) {
            reason = QStringLiteral("not known here");
        } else if (fingerprint.isEmpty()) {
            reason = QStringLiteral("no certificate");
        } else if (connected.contains(fingerprint) || s->pairer->connectingBack(fingerprint)) {
            // A link being made back through an invite would only race a second one.
            already = true;
        } else if (pairingHere(*s, peer, now)) {
            // It pairs through its own request, and links back by the invite it sent.
            reason = QStringLiteral("pairing from there");
            waiting = true;
        } else if (!own.isEmpty() && fingerprint == own) {
            reason = QStringLiteral("this device");
        } else if (s->autoSkip.contains(peer.id) || s->autoSkip.contains(fingerprint)) {
            reason = QStringLiteral("skipped this run (declined or disconnected)");
        } else if (background && stillAsksOwner(
                                     s->autoPending.contains(peer.id)
                                         ? std::optional(s->autoPending.value(peer.id))
                                         : std::nullopt,
                                     peer, now)) {
            reason = QStringLiteral("waits a while or for this app in front (it asks its owner)");
            waiting = true;
        } else if (known->fp && known->fp->toLower() != fingerprint) {
            reason = QStringLiteral("other certificate than the one pinned");
        }
        if (reason || already) {
            if (already) {
                followHeard(s, peer);
                waiting = true;
            }
            autoSay(*s, peer, reason.value_or(QStringLiteral("open")), false);
            continue;
        }
        waiting = true;
        if (s->autoBusy.contains(peer.id))
            continue;
        // A pairing the owner started with it is under way: a second one would only race it.
        if (s->pairer->pairingWith(fingerprint))
            continue;
        if (s->autoTried.contains(peer.id) &&
            s->autoTried.value(peer.id).secsTo(now) < backOffSeconds(s->autoFailures.value(peer.id)))
            continue;
        s->autoTried.insert(peer.id, now);
        s->autoBusy.insert(peer.id);
        s->autoPending.remove(peer.id);
        autoSay(*s, peer, background ? QStringLiteral("asking quietly") : QStringLiteral("asking out loud"), false);
        startDetached(awaitAuto(s, peer, s->pairer->pairHeard(peer, background)), kTag);
    }
    if (s->autoTimer && !waiting)
        s->autoTimer->stop();
    else if (s->autoTimer && !s->autoTimer->isActive())
        s->autoTimer->start();
}

void followHeard(Ptr s, const NearbyPeer& peer) {
    const QString fingerprint = peer.fingerprint.toLower();
    for (const ClientPtr& client : s->clientList())
        if (client->fingerprint().toLower() == fingerprint && follow(s, client, peer.address, peer.port))
            autoSay(*s, peer, QStringLiteral("moved: asked at its new address"), true);
}

void followNetwork(Ptr s) {
    if (s->clients.isEmpty())
        return;
    const QList<NearbyPeer> heard = s->discovery->onNetwork();
    if (heard.isEmpty())
        return;
    for (const ClientPtr& client : s->clientList()) {
        if (!baseIsCable(*s, *client))
            continue;
        const QString fingerprint = client->fingerprint().toLower();
        const auto found = std::find_if(heard.begin(), heard.end(), [&](const NearbyPeer& peer) {
            return peer.fingerprint.toLower() == fingerprint;
        });
        // The cable road stays; the network address is the road once the cable is gone.
        if (found == heard.end() || !client->moveTo(found->address, found->port))
            continue;
        autoSay(*s, *found, QStringLiteral("Wi-Fi kept for when the cable comes out"), true);
        if (const HubClient* entry = s->find(client.get()))
            startDetached(rememberClient(s, client, entry->name), kTag);
    }
}

void retryAuto(Ptr s) {
    s->autoTried.clear();
    s->autoFailures.clear();
    s->autoSkip.clear();
    s->autoPending.clear();
    autoConnect(s);
}

} // namespace parvolan::hub
