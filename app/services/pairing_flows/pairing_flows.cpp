#include "app/services/pairing_flows/pairing_flows.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/store/web_host.h"
#include "app/core/log/logging_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_pairer.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_addresses.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/peer_invites.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/peer/server/share_back.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace parvolan {

// What the flows keep. Their coroutines hold this state, never the flows object, and the hub
// holds it as its pairer; once the hub goes (`gone`), what still runs touches nothing of it.
struct PairingFlows::State : HubPairer, std::enable_shared_from_this<PairingFlows::State> {
    State(DeviceHub& hubRef, PairingOptions pairingOptions)
        : hub(&hubRef)
        , known(hubRef.knownDevices())
        , options(pairingOptions) {}

    DeviceHub* hub;
    KnownDevices& known;
    PairingOptions options;
    PairingHooks hooks;
    bool gone = false;
    // Owns the timers and the connections, so they go with the state.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // The cancel operation of each pairing started from a link, by its result.
    QHash<const void*, std::pair<toolkit::Completer<ClientPtr>, std::function<void()>>> pairings;
    // The invite each client's device was handed to connect back, while the client lasts.
    QHash<const SecurePeerClient*, std::shared_ptr<ShareBack>> shareBacks;
    // The certificate fingerprints (lower case) of devices this one is connecting back to.
    QSet<QString> backTo;
    // The certificate fingerprints (lower case) of devices a pairing from here is under way
    // with, each with the number of such pairings.
    QHash<QString, int> underWay;

    toolkit::Completer<ClientPtr> pairHeard(const NearbyPeer& peer, bool quiet) override;
    bool pairingWith(const QString& fingerprint) const override { return underWay.contains(fingerprint); }
    bool connectingBack(const QString& fingerprint) const override { return backTo.contains(fingerprint); }
    void connectBack(QString link, QString name) override;
    void disconnected(const SecurePeerClient* client) override {
        if (const std::shared_ptr<ShareBack> back = shareBacks.value(client))
            back->withdraw();
    }
    void linkEnded(const SecurePeerClient* client) override { shareBacks.remove(client); }
};

namespace {

using Ptr = std::shared_ptr<PairingFlows::State>;
using ClientPtr = PairingFlows::ClientPtr;

const QString kTag = QStringLiteral("PairingFlows");
const QString kNearbyStopped = QStringLiteral("Nearby service stopped");

[[noreturn]] void ended() {
    throw PeerAccessException(PeerAccessException::Reason::ended);
}

QString selfId(const PairingFlows::State& s) {
    return s.known.selfId().value_or(QString());
}

bool ownCode(const PairingFlows::State& s, const QString& fingerprint) {
    const SecurePeerService* server = s.gone ? nullptr : s.hub->server();
    return server && !server->fingerprint().isEmpty() && server->fingerprint().toLower() == fingerprint.toLower();
}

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

// This device's address as the device at `otherHost` reaches it; nothing when there is none it
// could use. A device reached over loopback (this machine, or a phone on the cable through the
// host's forwarded port) reaches this one over loopback too.
std::optional<QString> addressFacing(const QString& otherHost) {
    const QHostAddress other(otherHost);
    if (other.isLoopback())
        return other.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    try {
        return localAddress(otherHost);
    } catch (...) {
        LoggingService::info(QStringLiteral("No address to hand out for connecting back: %1")
                                 .arg(LogError(std::current_exception()).text),
                             kTag);
        return std::nullopt;
    }
}

// The server's keeper of pairing invites, when one joined it.
std::shared_ptr<PeerInvites> invitesOf(const SecurePeerService& server) {
    for (const std::shared_ptr<PeerFeature>& feature : server.state()->features())
        if (auto invites = std::dynamic_pointer_cast<PeerInvites>(feature))
            return invites;
    return nullptr;
}

// Issues the invite that comes with this pairing request; its link, or nothing.
Task<std::optional<QString>> offerBack(Ptr s, ClientPtr client, std::shared_ptr<ShareBack> back) {
    SecurePeerService* server = co_await s->hub->runningServer();
    if (s->gone)
        ended();
    if (ownCode(*s, client->fingerprint()))
        throw OwnDeviceCode();
    const QString otherHost = client->base().host();
    const std::optional<QString> ownHost = addressFacing(otherHost);
    if (!ownHost)
        co_return std::nullopt;
    co_return back->offer(server->state(), invitesOf(*server), *ownHost, otherHost);
}

// Counts a pairing with the device of `fingerprint` as under way while it lives.
class PairingUnderWay {
public:
    PairingUnderWay(const Ptr& s, QString fingerprint)
        : m_state(s)
        , m_fingerprint(std::move(fingerprint)) {
        ++s->underWay[m_fingerprint];
    }
    ~PairingUnderWay() {
        const Ptr s = m_state.lock();
        if (!s)
            return;
        const auto at = s->underWay.find(m_fingerprint);
        if (at != s->underWay.end() && --at.value() <= 0)
            s->underWay.erase(at);
    }
    PairingUnderWay(const PairingUnderWay&) = delete;
    PairingUnderWay& operator=(const PairingUnderWay&) = delete;

private:
    std::weak_ptr<PairingFlows::State> m_state;
    QString m_fingerprint;
};

// Pairs `client` and adds it to the hub. With `shareBack`, the device is handed an invite to
// connect back through `back`; a withdrawn `back` calls the attempt off.
Task<ClientPtr> open(Ptr s, ClientPtr client, std::optional<PeerPermission> shareBack, std::shared_ptr<ShareBack> back,
                     std::optional<QString> name, bool quiet) {
    if (ownCode(*s, client->fingerprint()))
        throw OwnDeviceCode();
    // Until the client joins the hub, the device may come to be known here (connecting back
    // through the invite, say) with no link to it in the list: auto-connect must not start
    // another pairing with it meanwhile.
    const PairingUnderWay underWay(s, client->fingerprint().toLower());
    co_await s->known.load();
    std::exception_ptr failure;
    try {
        std::optional<QString> backLink;
        if (shareBack && !s->gone && s->hub->root() && !back->withdrawn())
            backLink = co_await offerBack(s, client, back);
        if (back->withdrawn() || s->gone)
            ended();
        const QString ownName = co_await s->hub->deviceName();
        co_await client->pair(ownName, selfId(*s), backLink, quiet);
        if (back->withdrawn() || s->gone)
            ended();
        back->release();
        const std::optional<QString> told = co_await storageName(client);
        if (back->withdrawn() || s->gone)
            ended();
        const QString shown = told ? *told
                              : name ? *name
                              : client->linkName() ? *client->linkName()
                                                   : QStringLiteral("Device at %1").arg(client->base().host());
        if (backLink)
            s->shareBacks.insert(client.get(), back);
        co_await s->hub->join(client, shown, true);
        co_return client;
    } catch (...) {
        failure = std::current_exception();
    }
    back->withdraw();
    client->close();
    if (!s->gone)
        s->hub->removeClient(client.get(), false);
    std::rethrow_exception(failure);
}

// Runs a pairing to its end and hands its outcome to `result`.
Task<void> settle(Ptr s, ClientPtr client, std::optional<PeerPermission> shareBack, std::shared_ptr<ShareBack> back,
                  std::optional<QString> name, bool quiet, toolkit::Completer<ClientPtr> result) {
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
    back->withdraw();
    try {
        co_await client->cancelPairing();
    } catch (...) {
        LoggingService::debug(QStringLiteral("The device did not hear the cancel: %1").arg(LogError(std::current_exception()).text),
                              kTag);
    }
    try {
        const ClientPtr connected = co_await result;
        if (!s->gone && connected)
            s->hub->removeClient(connected.get(), true);
        back->withdraw();
    } catch (...) {
        // The pairing failed, which is what calling it off wanted.
    }
}

Task<void> pairBack(Ptr s, QString link, QString name) {
    ClientPtr client;
    try {
        if (s->gone)
            ended();
        client = std::make_shared<SecurePeerClient>(link, s->hub->clientOptions());
        s->hub->holdPassing(client);
    } catch (...) {
        LoggingService::info(QStringLiteral("A link to connect back was not one: %1").arg(LogError(std::current_exception()).text),
                             kTag);
        co_return;
    }
    const QString fingerprint = client->fingerprint().toLower();
    if (ownCode(*s, fingerprint)) {
        client->close();
        throw OwnDeviceCode();
    }
    // A link that stands, or one being made back already, needs no second one; a link being
    // mended is replaced by the fresh one.
    const QList<ClientPtr> held = s->hub->clients();
    const bool standing = std::any_of(held.cbegin(), held.cend(), [&s, &fingerprint](const ClientPtr& other) {
        return other->fingerprint().toLower() == fingerprint && !other->closed() &&
               s->hub->healthOf(other.get()) != PeerHealth::reconnecting;
    });
    if (standing || s->backTo.contains(fingerprint)) {
        client->close();
        co_return;
    }
    s->backTo.insert(fingerprint);
    try {
        co_await s->known.load();
        if (s->gone)
            ended();
        const QString ownName = co_await s->hub->deviceName();
        if (s->gone)
            ended();
        co_await client->pair(ownName, selfId(*s));
        if (s->gone)
            ended();
        co_await s->hub->join(client, name, false);
    } catch (...) {
        // The device that handed the invite hears nothing of it: it only offered.
        LoggingService::info(QStringLiteral("Connecting back failed: %1").arg(LogError(std::current_exception()).text),
                             kTag);
        client->close();
        if (!s->gone)
            s->hub->removeClient(client.get(), false);
    }
    s->backTo.remove(fingerprint);
}

toolkit::Completer<ClientPtr> pairByLink(Ptr s, QString link, std::optional<PeerPermission> shareBack) {
    toolkit::Completer<ClientPtr> result;
    ClientPtr client;
    try {
        if (s->gone)
            ended();
        client = std::make_shared<SecurePeerClient>(link, s->hub->clientOptions());
        s->hub->holdPassing(client);
    } catch (...) {
        result.completeError(std::current_exception());
        return result;
    }
    auto back = std::make_shared<ShareBack>();
    // Pairings whose results nobody can cancel any more would only pile up.
    for (auto it = s->pairings.begin(); it != s->pairings.end();)
        it = it.value().first.isCompleted() && s->pairings.size() > 16 ? s->pairings.erase(it) : std::next(it);
    const std::weak_ptr<PairingFlows::State> weak = s;
    s->pairings.insert(result.id(), {result, [weak, client, result, back] {
                                         if (const Ptr state = weak.lock())
                                             startDetached(callOff(state, client, result, back), kTag);
                                     }});
    startDetached(settle(s, client, shareBack, back, std::nullopt, false, result), kTag);
    return result;
}

NearbyPairing pairNearby(Ptr s, NearbyTarget target, bool quiet, std::optional<PeerPermission> shareBack) {
    NearbyPairing pairing;
    try {
        if (s->gone)
            ended();
        pairing.client = SecurePeerClient::nearby(target.address, target.fingerprint, target.port, s->hub->clientOptions());
        s->hub->holdPassing(pairing.client);
        // A phone that is also on the cable pairs over it.
        if (const std::optional<int> port = s->hub->cablePortFor(target.fingerprint))
            pairing.client->useCable(port);
    } catch (...) {
        pairing.code.complete(QString());
        pairing.result.completeError(std::current_exception());
        pairing.cancel = [] {};
        return pairing;
    }
    auto back = std::make_shared<ShareBack>();
    const ClientPtr client = pairing.client;
    const toolkit::Completer<QString> code = pairing.code;
    startDetached([](ClientPtr exchanging, toolkit::Completer<QString> shown) -> Task<void> {
        try {
            const QString sas = co_await exchanging->exchange();
            shown.complete(sas);
        } catch (...) {
            shown.complete(QString());
        }
    }(client, code), kTag);
    startDetached(settle(s, client, shareBack, back, target.name, quiet, pairing.result), kTag);
    const std::weak_ptr<PairingFlows::State> weak = s;
    const toolkit::Completer<ClientPtr> result = pairing.result;
    pairing.cancel = [weak, client, result, back] {
        if (const Ptr state = weak.lock())
            startDetached(callOff(state, client, result, back), kTag);
    };
    return pairing;
}

void noteAskingLater(Ptr s, QString name, NearbyPairing pairing) {
    if (!s->hooks.noteAsking)
        return;
    const std::weak_ptr<PairingFlows::State> weak = s;
    QTimer::singleShot(s->options.askingDelay, s->context.get(), [weak, name, pairing] {
        const Ptr state = weak.lock();
        if (state && !state->gone && !pairing.result.isCompleted() && state->hooks.noteAsking)
            state->hooks.noteAsking(name, pairing.code);
    });
}

} // namespace

toolkit::Completer<ClientPtr> PairingFlows::State::pairHeard(const NearbyPeer& peer, bool quiet) {
    const Ptr self = shared_from_this();
    NearbyPairing pairing = pairNearby(self, NearbyTarget::of(peer), quiet, std::nullopt);
    if (!quiet)
        noteAskingLater(self, peer.name, pairing);
    return pairing.result;
}

void PairingFlows::State::connectBack(QString link, QString name) {
    startDetached(pairBack(shared_from_this(), std::move(link), std::move(name)), kTag);
}

NearbyTarget NearbyTarget::of(const NearbyPeer& peer) {
    return {peer.name, peer.address, peer.fingerprint, peer.port, peer.id};
}

PairingFlows::PairingFlows(DeviceHub& hub, PairingOptions options)
    : m_state(std::make_shared<State>(hub, options)) {
    const std::weak_ptr<State> weak = m_state;
    QObject::connect(&hub, &DeviceHub::closing, m_state->context.get(), [weak] {
        if (const Ptr s = weak.lock())
            s->gone = true;
    });
    hub.pairWith(m_state);
}

PairingFlows::~PairingFlows() = default;

PairingHooks& PairingFlows::hooks() {
    return m_state->hooks;
}

toolkit::Completer<ClientPtr> PairingFlows::connect(QString link, std::optional<PeerPermission> shareBack) {
    return pairByLink(m_state, std::move(link), shareBack);
}

void PairingFlows::cancelConnect(const toolkit::Completer<ClientPtr>& result) {
    const auto found = m_state->pairings.constFind(result.id());
    if (found != m_state->pairings.constEnd()) {
        const std::function<void()> cancel = found->second;
        m_state->pairings.remove(result.id());
        cancel();
        return;
    }
    const std::weak_ptr<State> weak = m_state;
    startDetached([](std::weak_ptr<State> flows, toolkit::Completer<ClientPtr> pending) -> Task<void> {
        try {
            const ClientPtr client = co_await pending;
            if (const Ptr s = flows.lock(); s && !s->gone && client)
                s->hub->removeClient(client.get(), true);
        } catch (...) {
            // The pairing failed on its own; there is nothing to remove.
        }
    }(weak, result), kTag);
}

NearbyPairing PairingFlows::connectNearby(NearbyTarget target, bool quiet, std::optional<PeerPermission> shareBack) {
    return pairNearby(m_state, std::move(target), quiet, shareBack);
}

Task<void> PairingFlows::connectBack(QString link, QString name) {
    return pairBack(m_state, std::move(link), std::move(name));
}

Task<QString> PairingFlows::myCodeLink(std::optional<QString> webAddress) {
    const Ptr s = m_state;
    std::optional<QString> web;
    if (webAddress)
        web = requireWebAddress(*webAddress);
    if (s->gone)
        throw FileSystemException(kNearbyStopped);
    SecurePeerService* server = co_await s->hub->runningServer();
    if (!server || s->gone)
        throw FileSystemException(kNearbyStopped);
    const QString address = localAddress();
    if (!inCodeRange(address))
        throw FileSystemException(kNoLocalNetwork);
    // A code about to expire would fail the other device while its owner is still scanning.
    if (server->code().isEmpty() || server->now().addSecs(60) > server->codeExpires()) {
        server->rotateCode();
        s->hub->touch();
    }
    const QString name = co_await s->hub->deviceName();
    if (s->gone || s->hub->server() != server)
        throw FileSystemException(kNearbyStopped);
    co_return codeLink(parvolanWebHost(s->hub->settings()), address, server->boundPort(), server->fingerprint(),
                       server->code(), name, web);
}

bool PairingFlows::isOwnCode(const QString& fingerprint) const {
    return ownCode(*m_state, fingerprint);
}

void PairingFlows::sayAsking(QString name, NearbyPairing pairing) {
    noteAskingLater(m_state, std::move(name), std::move(pairing));
}

NearbyTarget PairingFlows::targetFor(const LostDevice& lost) const {
    const State& s = *m_state;
    const auto sameFingerprint = [&lost](const QString& fingerprint) {
        return fingerprint.compare(lost.fingerprint, Qt::CaseInsensitive) == 0;
    };
    // The device heard now, by its certificate: the address it speaks from now beats any
    // remembered one. Of two heard under one certificate, the one with the lost id wins.
    std::optional<NearbyPeer> heard;
    for (const NearbyPeer& peer : s.gone ? QList<NearbyPeer>() : s.hub->discovery().peers()) {
        if (!sameFingerprint(peer.fingerprint))
            continue;
        if (!heard)
            heard = peer;
        if (peer.id == lost.id) {
            heard = peer;
            break;
        }
    }
    if (heard)
        return NearbyTarget::of(*heard);
    // Not heard: where it was remembered, unless the record is of another certificate; else
    // where the lost link reached it.
    const std::optional<KnownDevice> known = s.known.byId(lost.id);
    const bool counts = known && (!known->fp || sameFingerprint(*known->fp));
    NearbyTarget target;
    target.name = lost.name;
    target.address = counts && known->address ? *known->address : lost.host;
    target.fingerprint = lost.fingerprint;
    target.port = counts && known->port ? *known->port : lost.port;
    target.id = lost.id;
    return target;
}

} // namespace parvolan
