// Connecting to other devices: from a pairing link, to a device heard nearby, and by itself to
// remembered devices the beacon hears.

#include "app/services/hub/internal/hub_steps.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/server/share_back.h"

#include "app/core/async/detached.h"
#include "app/services/hub/cable_road.h"
#include "app/core/async/holds.h"
#include "app/core/log/logging_service.h"
#include "app/core/log/velk_trace.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_addresses.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/peer_invites.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QHostAddress>
#include <QTimer>

#include <algorithm>

namespace parvolan::hub {

namespace {

constexpr qint64 kPendingSeconds = 120;

QString hostPort(const NearbyPeer& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

// Unless `always` is set, a text equal to the last one for this peer is dropped, so repeated
// passes do not fill the trace. A line said with `always` is stored as well and becomes the one
// the next is compared with.
void autoSay(HubState& s, const NearbyPeer& peer, const QString& text, bool always) {
    if (!always && s.autoSaid.value(peer.id) == text)
        return;
    s.autoSaid.insert(peer.id, text);
    velkTrace(QStringLiteral("auto"), QStringLiteral("%1 (%2): %3").arg(peer.name, peer.address, text));
}

// 0 before any failure, then 1, 2, 4, 8 and at most 15 seconds.
qint64 backOffSeconds(int failures) {
    if (failures <= 0)
        return 0;
    // The shift stops at 8, so a large count cannot overflow it. Three failures give 1 << 2 = 4
    // seconds; five give 16, which the clamp brings down to 15.
    return std::clamp<qint64>(qint64(1) << std::min(failures - 1, 8), 1, 15);
}

// These kinds lead awaitAuto to count the failure and try again after the back-off. A kind not
// listed here puts the device among the skipped ones instead.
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

// Asks a freshly paired device what it calls itself. A failed request or a field that is not a
// string gives nothing rather than an error, so the pairing stands and `open` falls back to
// another name.
Task<std::optional<QString>> storageName(ClientPtr client) {
    try {
        const QJsonObject facts = co_await client->json(QStringLiteral("/storage"));
        const QJsonValue name = facts.value(QStringLiteral("deviceName"));
        if (name.isString())
            co_return name.toString();
    } catch (...) {
        LoggingService::debug(QStringLiteral("No storage facts after pairing: %1").arg(LogError(std::current_exception()).text),
                              kTag);
    }
    co_return std::nullopt;
}

// Runs a pairing to its end and hands its outcome to `result`.
Task<void> settle(Ptr s, ClientPtr client, std::optional<PeerPermission> shareBack, std::shared_ptr<ShareBack> back,
                  std::optional<QString> name, bool quiet, toolkit::Completer<ClientPtr> result) {
    // This task runs detached, so the completer is the way its outcome reaches the caller: an
    // exception from `open` must become the completer's error, or whoever awaits the result would
    // wait on.
    try {
        ClientPtr connected = co_await open(s, client, shareBack, back, name, quiet);
        result.complete(connected);
    } catch (...) {
        result.completeError(std::current_exception());
    }
}

// Calls a pairing off: the device hears so, and a client the pairing still yields is let go,
// with the invite it was handed.
Task<void> callOff(Ptr s, ClientPtr client, toolkit::Completer<ClientPtr> result, std::shared_ptr<ShareBack> back) {
    // Withdrawn before anything is awaited: `open` looks at this mark between its steps and ends
    // there, even when the device never hears the cancel.
    back->withdraw();
    try {
        co_await client->cancelPairing();
    } catch (...) {
        LoggingService::debug(QStringLiteral("The device did not hear the cancel: %1").arg(LogError(std::current_exception()).text),
                              kTag);
    }
    try {
        // The pairing may have passed its last check before the withdrawal. It then still yields a
        // client that is already in the hub, and that one has to be taken out again.
        const ClientPtr connected = co_await result;
        if (!s->dropped && connected)
            removeClient(s, connected.get(), true);
        back->withdraw();
    } catch (...) {
        // The pairing failed, which is what calling it off wanted.
    }
}

// This device's address as the device at `otherHost` reaches it; nothing when there is none it
// could use. A device reached over loopback (this machine, or a phone on the cable through the
// host's forwarded port) reaches this one over loopback too.
std::optional<QString> addressFacing(const QString& otherHost) {
    // A host name is no literal address and parses to a null one, which is not loopback, so it
    // goes on to localAddress.
    const QHostAddress other(otherHost);
    if (other.isLoopback())
        return other.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    try {
        return localAddress(otherHost);
    } catch (...) {
        // Having no address is not fatal: offerBack then gives no link, and the pairing goes on
        // without an invite.
        LoggingService::info(QStringLiteral("No address to hand out for connecting back: %1")
                                 .arg(LogError(std::current_exception()).text),
                             kTag);
        return std::nullopt;
    }
}

// The server's keeper of pairing invites, when one joined it.
std::shared_ptr<PeerInvites> invitesOf(const HubState& s) {
    // The first feature that is a PeerInvites wins; the cast gives null for the others.
    for (const std::shared_ptr<PeerFeature>& feature : features(s))
        if (auto invites = std::dynamic_pointer_cast<PeerInvites>(feature))
            return invites;
    return nullptr;
}

// Issues the invite that comes with this pairing request; its link, or nothing.
Task<std::optional<QString>> offerBack(Ptr s, ClientPtr client, std::shared_ptr<ShareBack> back) {
    SecurePeerService* server = co_await runningServer(s);
    if (s->dropped)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    // `open` checked this already, but isOwnCode answers false as long as there is no server with
    // a fingerprint. Now that one runs, the answer can differ.
    if (isOwnCode(*s, client->fingerprint()))
        throw OwnDeviceCode();
    const QString otherHost = client->base().host();
    const std::optional<QString> ownHost = addressFacing(otherHost);
    if (!ownHost)
        co_return std::nullopt;
    co_return back->offer(server->state(), invitesOf(*s), *ownHost, otherHost);
}

// Sorts the outcome of one automatic try. Success forgets the earlier tries and failures, an "asks
// its owner first" answer is held in autoPending, a network failure lengthens the back-off, and
// anything else goes into autoSkip, which retryAuto empties.
Task<void> awaitAuto(Ptr s, NearbyPeer peer, toolkit::Completer<ClientPtr> result) {
    std::exception_ptr failure;
    ClientPtr client;
    try {
        client = co_await result;
    } catch (...) {
        failure = std::current_exception();
    }
    if (s->dropped)
        co_return;
    // Taken off for success and failure alike: a peer left in autoBusy would be passed over by
    // each later pass.
    s->autoBusy.remove(peer.id);
    if (!failure) {
        s->autoTried.remove(peer.id);
        s->autoFailures.remove(peer.id);
        autoSay(*s, peer, QStringLiteral("connected"), true);
        if (s->hooks.noteConnected) {
            // The client may have left the hub by the time this resumes; the name the device was
            // heard under then stands in.
            const HubClient* entry = s->find(client.get());
            s->hooks.noteConnected(entry ? entry->name : peer.name);
        }
        co_return;
    }
    autoSay(*s, peer, QStringLiteral("failed: %1").arg(LogError(failure).text), true);
    if (asksOwnerFirst(failure)) {
        // Time and address are kept together, and autoConnect hands both to stillAsksOwner. It
        // asks that only in the background, so with the app in front this entry holds nothing
        // back.
        s->autoPending.insert(peer.id, {s->now(), hostPort(peer)});
        s->autoFailures.remove(peer.id);
    } else if (isNetworkFailure(failure)) {
        s->autoFailures[peer.id] += 1;
    } else {
        s->autoSkip.insert(peer.id);
    }
}

// Counts a pairing with the device of `fingerprint` as under way while it lives.
class PairingUnderWay {
public:
    PairingUnderWay(const Ptr& s, QString fingerprint)
        : m_state(s)
        , m_fingerprint(std::move(fingerprint)) {
        // A count and not a mark, because two pairings with one device can overlap: with two under
        // way the first to end leaves 1, and only the second removes the entry.
        ++s->pairingWith[m_fingerprint];
    }
    ~PairingUnderWay() {
        // The hub's state may be gone before the pairing's coroutine is; then there is nothing
        // left to count down.
        const Ptr s = m_state.lock();
        if (!s)
            return;
        const auto at = s->pairingWith.find(m_fingerprint);
        if (at != s->pairingWith.end() && --at.value() <= 0)
            s->pairingWith.erase(at);
    }
    // A copy would count down a second time for a single count up.
    PairingUnderWay(const PairingUnderWay&) = delete;
    PairingUnderWay& operator=(const PairingUnderWay&) = delete;

private:
    std::weak_ptr<HubState> m_state;
    QString m_fingerprint;
};

// Only a link that is being mended moves to the new address; one in another state keeps the
// address it has. When moveTo answers false, nothing is remembered and no retry is asked for.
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

bool isOwnCode(const HubState& s, const QString& fingerprint) {
    // An empty fingerprint of our own must match nothing, or a client without one would pass for
    // this device.
    return s.server && !s.server->fingerprint().isEmpty() && s.server->fingerprint().toLower() == fingerprint.toLower();
}

// Runs one pairing from the optional invite to the remembered client. A call-off or a dropped hub
// can come during an await, so both are checked after the offer, after the pairing and after the
// name is asked, and end it with `ended`. The client joins the hub only after the last of these
// checks.
Task<ClientPtr> open(Ptr s, ClientPtr client, std::optional<PeerPermission> shareBack, std::shared_ptr<ShareBack> back,
                     std::optional<QString> name, bool quiet) {
    if (isOwnCode(*s, client->fingerprint()))
        throw OwnDeviceCode();
    // Until the client joins the hub, the device may come to be known here (connecting back
    // through the invite, say) with no link to it in the list: auto-connect must not start
    // another pairing with it meanwhile.
    const PairingUnderWay underWay(s, client->fingerprint().toLower());
    co_await s->known.load();
    std::exception_ptr failure;
    try {
        std::optional<QString> backLink;
        // An invite is made only when the caller chose a permission to share and a root is set.
        // Otherwise backLink stays empty and the device is paired with one way only.
        if (shareBack && s->root && !back->withdrawn() && !s->dropped)
            backLink = co_await offerBack(s, client, back);
        if (back->withdrawn() || s->dropped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        const QString ownName = co_await deviceName(s);
        co_await client->pair(ownName, s->selfId(), backLink, quiet);
        if (back->withdrawn() || s->dropped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        back->release();
        const std::optional<QString> told = co_await storageName(client);
        if (back->withdrawn() || s->dropped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        // The device's own word comes first, then the name the caller knew, then the one in the
        // link, and last a text made from its address.
        const QString shown = told ? *told
                              : name ? *name
                              : client->linkName() ? *client->linkName()
                                                   : QStringLiteral("Device at %1").arg(client->base().host());
        addClient(s, client, shown);
        if (backLink)
            s->shareBacks.insert(client.get(), back);
        s->pairedBack.insert(client->fingerprint().toLower());
        rememberFeatures(*s, *client);
        co_await rememberClient(s, client, shown);
        co_return client;
    } catch (...) {
        failure = std::current_exception();
    }
    // Each failure above ends here, then goes on to the caller. It may come as late as
    // rememberClient, when the client is already in the list, so closing it is not enough: it must
    // leave the hub too.
    back->withdraw();
    client->close();
    if (!s->dropped)
        removeClient(s, client.get(), false);
    std::rethrow_exception(failure);
}

// The answering half of an invite. It pairs without offering an invite in return, so two devices
// do not go on inviting each other. Failures are logged and swallowed, except that a link to this
// very device throws OwnDeviceCode.
Task<void> connectBack(Ptr s, QString link, QString name) {
    ClientPtr client;
    try {
        client = std::make_shared<SecurePeerClient>(link, s->options.client);
        s->holdPassing(client);
    } catch (...) {
        LoggingService::info(QStringLiteral("A link to connect back was not one: %1").arg(LogError(std::current_exception()).text),
                             kTag);
        co_return;
    }
    const QString fingerprint = client->fingerprint().toLower();
    if (isOwnCode(*s, fingerprint)) {
        client->close();
        throw OwnDeviceCode();
    }
    // A link that stands, or one being made back already, needs no second one; a link being
    // mended is replaced by the fresh one.
    const bool standing = std::any_of(s->clients.cbegin(), s->clients.cend(), [&fingerprint](const HubClient& held) {
        return held.client->fingerprint().toLower() == fingerprint && !held.client->closed() &&
               held.health != PeerHealth::reconnecting;
    });
    if (standing || s->connectingBack.contains(fingerprint)) {
        client->close();
        co_return;
    }
    // No co_await stands between the check above and this insert, so two calls for one device
    // cannot both get past it. While the entry stands, autoConnect also counts the device as
    // connected.
    s->connectingBack.insert(fingerprint);
    try {
        co_await s->known.load();
        const QString ownName = co_await deviceName(s);
        // Loading and naming were awaited; pairing for a hub that is gone would leave the device
        // with a link nobody holds.
        if (s->dropped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        co_await client->pair(ownName, s->selfId());
        if (s->dropped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        addClient(s, client, name);
        rememberFeatures(*s, *client);
        co_await rememberClient(s, client, name);
    } catch (...) {
        // The device that handed the invite hears nothing of it: it only offered.
        LoggingService::info(QStringLiteral("Connecting back failed: %1").arg(LogError(std::current_exception()).text),
                             kTag);
        client->close();
        if (!s->dropped)
            removeClient(s, client.get(), false);
    }
    // Reached after success and failure alike, because the catch lets nothing out. An early return
    // added inside the try would leave the entry behind, and neither this function nor autoConnect
    // would link to the device again.
    s->connectingBack.remove(fingerprint);
}

// May be called again at any time: the flag and the timer pointer keep connections and timer
// single, while each call still runs a pass at once.
void watchAuto(Ptr s) {
    // A Ptr captured in the handlers would keep the state alive for as long as the connections
    // stand.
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
        // Created but not started: autoConnect starts it when something waits on time, and stops
        // it again.
        s->autoTimer = new QTimer(s->timerOwner.get());
        s->autoTimer->setInterval(s->options.autoPeriod);
        QObject::connect(s->autoTimer, &QTimer::timeout, s->timerOwner.get(), pass);
    }
    autoConnect(s);
}

// One pass over the devices heard: each is left alone for a stated reason, found linked already,
// or tried. Trust and the network addresses of cabled clients come first, so they are looked after
// even when nearby is off or no root is set.
void autoConnect(Ptr s) {
    trustHeard(s);
    followNetwork(s);
    if (!s->nearbyOn || !s->root)
        return;
    // Fingerprints are put in lower case on both sides, here and below, because set lookups are
    // exact.
    QSet<QString> connected;
    for (const HubClient& entry : s->clients)
        connected.insert(entry.client->fingerprint().toLower());
    // A link being made back through an invite would only race a second one.
    connected.unite(s->connectingBack);
    const QDateTime now = s->now();
    // Without an isForeground option the program counts as being in front, so devices are asked
    // out loud.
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
        // The first branch that fits decides, so the order matters: a linked device counts as open
        // even when it also stands in autoSkip.
        if (!known) {
            reason = QStringLiteral("not known here");
        } else if (fingerprint.isEmpty()) {
            reason = QStringLiteral("no certificate");
        } else if (connected.contains(fingerprint)) {
            already = true;
        } else if (!own.isEmpty() && fingerprint == own) {
            reason = QStringLiteral("this device");
        } else if (s->autoSkip.contains(peer.id) || s->autoSkip.contains(fingerprint)) {
            reason = QStringLiteral("skipped this run (declined or disconnected)");
        } else if (background && DeviceHub::stillAsksOwner(
                                     s->autoPending.contains(peer.id)
                                         ? std::optional(s->autoPending.value(peer.id))
                                         : std::nullopt,
                                     peer, now)) {
            reason = QStringLiteral("waits a while or for this app in front (it asks its owner)");
            waiting = true;
        } else if (known->fp && known->fp->toLower() != fingerprint) {
            // byId matched the id alone, so a known id heard with another certificate than the
            // pinned one is not contacted. A record without a pin passes this test.
            reason = QStringLiteral("other certificate than the one pinned");
        }
        if (reason || already) {
            if (already) {
                // A linked device may be one whose link is being mended, and where it was just
                // heard may be its new address.
                followHeard(s, peer);
                waiting = true;
            }
            autoSay(*s, peer, reason.value_or(QStringLiteral("open")), false);
            continue;
        }
        // Set before the checks below, so a peer that is busy or held by its back-off keeps the
        // timer running; no event would announce the end of a back-off.
        waiting = true;
        if (s->autoBusy.contains(peer.id))
            continue;
        // A pairing the owner started with it is under way: a second one would only race it.
        if (s->pairingWith.contains(fingerprint))
            continue;
        // The wait counts from the start of the last try. After three failures it is 4 seconds: a
        // try begun 3 seconds ago holds the peer back, one begun 4 seconds ago does not.
        if (s->autoTried.contains(peer.id) &&
            s->autoTried.value(peer.id).secsTo(now) < backOffSeconds(s->autoFailures.value(peer.id)))
            continue;
        s->autoTried.insert(peer.id, now);
        // Marked before the pairing starts, so a pass that runs meanwhile does not start a second
        // one; awaitAuto takes the mark off.
        s->autoBusy.insert(peer.id);
        s->autoPending.remove(peer.id);
        autoSay(*s, peer, background ? QStringLiteral("asking quietly") : QStringLiteral("asking out loud"), false);
        // No permission is passed, so an automatic pairing offers the device no invite to connect
        // back.
        NearbyPairing pairing = connectNearby(s, NearbyTarget::of(peer), background, std::nullopt);
        if (!background)
            sayAsking(s, peer.name, pairing);
        startDetached(awaitAuto(s, peer, pairing.result), kTag);
    }
    // Starting a QTimer that already runs begins its interval anew, and passes run by events could
    // then push the timeout ahead again and again. So only an idle timer is started.
    if (s->autoTimer && !waiting)
        s->autoTimer->stop();
    else if (s->autoTimer && !s->autoTimer->isActive())
        s->autoTimer->start();
}

// Looks up clients by certificate and not by address, since the address is the very thing that may
// have changed. `follow` then turns down those not being mended.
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
        // The base of a cabled client is a loopback address, which says nothing of its place on
        // the network, so the two are matched by fingerprint.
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

// Forgets back-off, skips and owner holds, so the pass that follows may ask those devices at once.
// autoBusy is left as it is: a try still under way must not be doubled.
void retryAuto(Ptr s) {
    s->autoTried.clear();
    s->autoFailures.clear();
    s->autoSkip.clear();
    s->autoPending.clear();
    autoConnect(s);
}

// Returns at once, with the pairing running on behind the completer. A link that cannot be read is
// not thrown to the caller but comes back as a completer that has already failed.
toolkit::Completer<ClientPtr> connect(Ptr s, QString link, std::optional<PeerPermission> shareBack) {
    toolkit::Completer<ClientPtr> result;
    ClientPtr client;
    try {
        client = std::make_shared<SecurePeerClient>(link, s->options.client);
        s->holdPassing(client);
    } catch (...) {
        result.completeError(std::current_exception());
        return result;
    }
    auto back = std::make_shared<ShareBack>();
    // Pairings whose results nobody can cancel any more would only pile up.
    for (auto it = s->pairings.begin(); it != s->pairings.end();)
        it = it.value().first.isCompleted() && s->pairings.size() > 16 ? s->pairings.erase(it) : std::next(it);
    // The cancel function is stored inside the state itself. A Ptr in it would make the state hold
    // itself, and it would never be freed while the entry stands.
    const std::weak_ptr<HubState> weak = s;
    s->pairings.insert(result.id(), {result, [weak, client, result, back] {
                                         if (const Ptr state = weak.lock())
                                             startDetached(callOff(state, client, result, back), kTag);
                                     }});
    startDetached(settle(s, client, shareBack, back, std::nullopt, false, result), kTag);
    return result;
}

// Starts two tasks on one client: one gets the code to show from the exchange, the other runs the
// pairing to its end. The caller can therefore show `code` while `result` is still open.
NearbyPairing connectNearby(Ptr s, NearbyTarget target, bool quiet, std::optional<PeerPermission> shareBack) {
    NearbyPairing pairing;
    try {
        pairing.client = SecurePeerClient::nearby(target.address, target.fingerprint, target.port, s->options.client);
        // A phone that is also on the cable pairs over it.
        s->holdPassing(pairing.client);
        if (s->cables)
            if (const std::optional<int> port = s->cables->portFor(target.fingerprint))
                pairing.client->useCable(port);
    } catch (...) {
        // The caller gets a pairing that is complete in each part even now: an empty code, a
        // failed result and a cancel that can be called and does nothing.
        pairing.code.complete(QString());
        pairing.result.completeError(std::current_exception());
        pairing.cancel = [] {};
        return pairing;
    }
    auto back = std::make_shared<ShareBack>();
    const ClientPtr client = pairing.client;
    const toolkit::Completer<QString> code = pairing.code;
    // Client and completer are passed as parameters, which the coroutine copies into its own
    // frame. Captures would live in the lambda object, which is gone after this statement while
    // the coroutine still runs.
    startDetached([](ClientPtr exchanging, toolkit::Completer<QString> shown) -> Task<void> {
        try {
            const QString sas = co_await exchanging->exchange();
            shown.complete(sas);
        } catch (...) {
            // An empty code releases whoever waits for it; the outcome of the pairing is told by
            // `result`.
            shown.complete(QString());
        }
    }(client, code), kTag);
    startDetached(settle(s, client, shareBack, back, target.name, quiet, pairing.result), kTag);
    const std::weak_ptr<HubState> weak = s;
    const toolkit::Completer<ClientPtr> result = pairing.result;
    pairing.cancel = [weak, client, result, back] {
        if (const Ptr state = weak.lock())
            startDetached(callOff(state, client, result, back), kTag);
    };
    return pairing;
}

// Tells the owner of a pairing only if it is still open after askingDelay, so a device that
// answers sooner causes no note.
void sayAsking(Ptr s, QString name, NearbyPairing pairing) {
    if (!s->hooks.noteAsking)
        return;
    const std::weak_ptr<HubState> weak = s;
    QTimer::singleShot(s->options.askingDelay, s->timerOwner.get(), [weak, name, pairing] {
        const Ptr state = weak.lock();
        // All of this is looked at again because the delay lies between: the hub may be gone, the
        // pairing over or the hook taken away, and calling an empty hook would throw.
        if (state && !state->dropped && !pairing.result.isCompleted() && state->hooks.noteAsking)
            state->hooks.noteAsking(name, pairing.code);
    });
}

} // namespace parvolan::hub

namespace parvolan {

NearbyTarget NearbyTarget::of(const NearbyPeer& peer) {
    // Filled by position, so the order must follow the fields of NearbyTarget. The first three are
    // all text, and swapping them would still compile.
    return {peer.name, peer.address, peer.fingerprint, peer.port, peer.id};
}

} // namespace parvolan
