// Trust: which devices are let in without asking, and the proof that a device claiming a
// remembered id really holds that device's certificate.

#include "app/services/hub/internal/hub_steps.h"

#include "app/core/async/detached.h"
#include "app/core/http/certificate_proof.h"
#include "app/core/log/logging_service.h"
#include "app/core/log/velk_trace.h"
#include "app/services/connect/device_uses.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QHostAddress>
#include <QTimer>

namespace parvolan::hub {

namespace {


// Decides whether a device asking to connect gets in, and keeps the lasting permissions behind
// that decision. approveNearby() has vouch() strip an unproven id from the request, so the later
// lookups treat the device as a stranger. It then grants from the stored record, refuses, or asks
// the owner. trust() stores a lasting permission against a pinned fingerprint; when it cannot
// prove one yet, the grant waits in pendingTrust for trustHeard() to try again. The hub may be
// dropped during a wait, so several steps look at the state's dropped flag before going on.
bool trusted(const std::optional<KnownDevice>& device) {
    return device && device->allow && device->fp;
}

void noteProof(HubState& s, const PeerRequest& request, const PeerRequest& vouched,
               const std::optional<KnownDevice>& known) {
    if (!request.deviceId)
        return;
    const QString key = *request.deviceId + QLatin1Char('|') + request.address;
    // A proof is noted only when the id survived vouch() and a fingerprint is on record. A failed
    // attempt also removes an earlier proof for the same id and address.
    if (vouched.deviceId == request.deviceId && known && known->fp)
        s.proofs.insert(key, known->fp->toLower());
    else
        s.proofs.remove(key);
}

// deviceId is left unset on purpose: lookups by id then find no stored permission, and trust()
// does nothing for the copy. The copy is never quiet, so callers must read that flag from the
// original request.
std::shared_ptr<PeerRequest> withoutId(const PeerRequest& request) {
    auto copy = std::make_shared<PeerRequest>();
    copy->name = request.name;
    copy->address = request.address;
    copy->code = request.code;
    copy->offersBack = request.offersBack;
    copy->abandoned = request.abandoned;
    copy->quiet = false;
    return copy;
}

QString permissionWord(PeerPermission permission) {
    return permission == PeerPermission::edit ? QStringLiteral("edit") : QStringLiteral("read");
}

QString pairingKey(const QString& id, const QString& address) {
    return id + QLatin1Char('|') + address;
}

// Forgets the request once it is over. Its session and its link back start in the same step
// that ends it, so the forgetting waits for the next turn of the loop: auto-connect then sees
// the link back under way, or the request refused.
Task<void> forgetWhenOver(std::weak_ptr<HubState> weak, QString key, QDateTime arrived,
                          toolkit::Completer<void> over) {
    co_await over;
    const Ptr s = weak.lock();
    if (!s || s->dropped)
        co_return;
    QTimer::singleShot(0, s->timerOwner.get(), [weak, key, arrived] {
        const Ptr state = weak.lock();
        // The arrival time tells requests with the same key apart. If one from 10:00:00 ends after
        // another came at 10:00:05, the stored time differs and the newer mark stays.
        if (!state || state->dropped || state->pairingHere.value(key) != arrived)
            return;
        state->pairingHere.remove(key);
        autoConnect(state);
    });
}

// Holds auto-connect back from the device asking to pair here while its request lasts.
void holdBackAuto(const Ptr& s, const PeerRequest& request) {
    if (!request.deviceId)
        return;
    const QString key = pairingKey(*request.deviceId, request.address);
    const QDateTime arrived = s->now();
    s->pairingHere.insert(key, arrived);
    // Runs detached, so that the approval goes on while this waits for the request to end.
    startDetached(forgetWhenOver(s, key, arrived, request.abandoned), kTag);
}

} // namespace

// The mark is tied to id and address together, so the same id heard at another address is not held
// back.
bool pairingHere(const HubState& s, const NearbyPeer& peer, const QDateTime& now) {
    const auto found = s.pairingHere.constFind(pairingKey(peer.id, peer.address));
    // A request never outlives its owner's deadline; a mark older than that is a lost one.
    return found != s.pairingHere.constEnd() && found.value().secsTo(now) < kPairingHereSeconds;
}

Task<bool> holdsCertificate(Ptr s, QString host, int port, QString fingerprint) {
    http::CertificateProofOptions proof{s->options.proofWait, s->options.proofPause, [s] { return s->dropped; }};
    const bool holds = co_await http::holdsCertificate(std::move(host), port, std::move(fingerprint), std::move(proof));
    co_return holds;
}

Task<std::shared_ptr<PeerRequest>> vouch(Ptr s, std::shared_ptr<PeerRequest> request) {
    // A device with no record has no certificate to compare with, so its request goes on
    // unchanged, id included.
    const std::optional<KnownDevice> known = s->known.byId(request->deviceId);
    if (!known)
        co_return request;
    // Every local account shares the loopback address, so a request from it proves nothing
    // about which device sent it.
    if (isLoopback(request->address))
        co_return withoutId(*request);
    const std::optional<QString> fingerprint = known->fp;
    std::optional<int> port = known->port;
    // The beacon's port replaces the stored one, as the device may listen elsewhere now, but only
    // if id and fingerprint match the record. With 4000 stored and 5000 heard, port 5000 is tried,
    // still at the address the request came from.
    for (const NearbyPeer& heard : s->discovery->onNetwork())
        if (heard.id == known->id && fingerprint && heard.fingerprint.toLower() == fingerprint->toLower())
            port = heard.port;
    if (fingerprint && port) {
        const bool holds = co_await holdsCertificate(s, request->address, *port, *fingerprint);
        if (holds)
            co_return request;
    }
    co_return withoutId(*request);
}

Task<std::optional<PeerGrant>> approveNearby(Ptr s, std::shared_ptr<PeerRequest> request) {
    holdBackAuto(s, *request);
    const std::shared_ptr<PeerRequest> vouched = co_await vouch(s, request);
    if (s->dropped)
        co_return std::nullopt;
    // Looked up by the vouched id, so a known device that failed its proof is not found here and
    // cannot use its stored permission.
    const std::optional<KnownDevice> known = s->known.byId(vouched->deviceId);
    noteProof(*s, *request, *vouched, known);
    const QString who = QStringLiteral("%1 (%2)").arg(request->name, request->address);
    // Proven to hold the certificate of a device this one has just paired with: the owner
    // chose it a moment ago, and the other side shows no code to compare a second time.
    if (!trusted(known) && known && known->fp && s->pairedBack.remove(known->fp->toLower())) {
        velkTrace(QStringLiteral("host"), who + QStringLiteral(" let in: just paired with it"));
        PeerGrant grant;
        grant.permission = PeerPermission::read;
        co_return grant;
    }
    if (trusted(known)) {
        velkTrace(QStringLiteral("host"), who + QStringLiteral(" let in: trusted"));
        PeerGrant grant;
        // Any stored word other than "edit" grants reading only.
        grant.permission = known->allow == QLatin1String("edit") ? PeerPermission::edit : PeerPermission::read;
        grant.scope = known->allowScope;
        co_return grant;
    }
    // Looks up the id as first claimed, only to word the trace; the decision does not use it.
    const std::optional<KnownDevice> claimed = s->known.byId(request->deviceId);
    const QString reason = !claimed          ? QStringLiteral("not known")
                           : trusted(claimed) ? QStringLiteral("certificate not proven")
                                              : QStringLiteral("known, no Always allow");
    velkTrace(QStringLiteral("host"),
              who + (request->quiet ? QStringLiteral(" quietly: ") : QStringLiteral(" out loud: ")) + reason);
    // A quiet request that reaches this point is refused without disturbing the owner.
    if (request->quiet || !s->hooks.askNearby)
        co_return std::nullopt;
    // The copy keeps the callable alive for the whole wait, even if the hook is replaced
    // meanwhile.
    const auto ask = s->hooks.askNearby;
    const std::optional<PeerGrant> answer = co_await ask(vouched);
    if (s->dropped)
        co_return answer;
    if (answer && answer->always)
        co_await trust(s, vouched->name, vouched->address, vouched->deviceId, *answer);
    co_return answer;
}

void granted(Ptr s, PeerSession session, PeerGrant grant) {
    if (!session.deviceId)
        return;
    const QString id = *session.deviceId;
    if (grant.uses)
        startDetached(s->uses.grant(id, *grant.uses), kTag);
    // Skipped when approveNearby() has already stored the trust. If that grant is still pending,
    // this makes another attempt.
    if (grant.always && !trusted(s->known.byId(id)))
        startDetached(trust(s, session.name, session.address, id, grant), kTag);
}

Task<void> trust(Ptr s, QString name, QString address, std::optional<QString> id, PeerGrant grant) {
    if (!id)
        co_return;
    const QString word = permissionWord(grant.permission);
    const std::optional<KnownDevice> known = s->known.byId(id);
    // A fingerprint is already pinned, so only the permission and scope change.
    if (known && known->fp) {
        co_await s->known.allowAlways(*id, word, grant.scope);
        co_return;
    }
    std::optional<NearbyPeer> heard;
    // Id and address must both match, so a beacon naming this id from another address is not used.
    for (const NearbyPeer& peer : s->discovery->onNetwork())
        if (peer.id == *id && peer.address == address)
            heard = peer;
    if (!heard) {
        s->pendingTrust.insert(*id, {grant, name, address});
        co_return;
    }
    // A beacon is a datagram anyone can send: the fingerprint it names is pinned only once
    // the device at that address shows the certificate.
    const bool holds = co_await holdsCertificate(s, heard->address, heard->port, heard->fingerprint);
    if (s->dropped)
        co_return;
    if (!holds) {
        s->pendingTrust.insert(*id, {grant, name, address});
        LoggingService::info(QStringLiteral("A heard device did not show the certificate its beacon names"), kTag);
        co_return;
    }
    s->pendingTrust.remove(*id);
    KnownDevice device;
    device.id = *id;
    device.name = name;
    device.last = s->now();
    device.fp = heard->fingerprint.toLower();
    device.address = heard->address;
    device.port = heard->port;
    co_await s->known.remember(device);
    // Read back because the record may hold another fingerprint than the one just proven. If
    // "ab12" was proven and "cd34" is stored, no permission is written.
    const std::optional<KnownDevice> stored = s->known.byId(id);
    if (stored && stored->fp == device.fp)
        co_await s->known.allowAlways(*id, word, grant.scope);
}

void trustHeard(Ptr s) {
    if (s->pendingTrust.isEmpty())
        return;
    for (const NearbyPeer& peer : s->discovery->onNetwork()) {
        const auto pending = s->pendingTrust.constFind(peer.id);
        // trust() takes its arguments by value, so its coroutine keeps copies and may change
        // pendingTrust without losing them.
        if (pending != s->pendingTrust.constEnd() && pending->address == peer.address)
            startDetached(trust(s, pending->name, pending->address, peer.id, pending->grant), kTag);
    }
}

bool isTrusted(const HubState& s, const ConnectedDevice& device) {
    // Trust concerns devices that connect here, so a row with only a client is not trusted,
    // whatever the record says.
    if (!device.session)
        return false;
    return trusted(s.known.byId(device.session->deviceId));
}

Task<void> setAccess(Ptr s, ConnectedDevice device, PeerPermission permission) {
    if (!device.session || !device.sessionKey || !s->server)
        co_return;
    const PeerSession& session = *device.session;
    for (const QString& token : s->server->sessions().tokens()) {
        const PeerSession* other = s->server->sessions().find(token);
        if (!other)
            continue;
        // Other sessions with the same id and address follow the change. The same id at another
        // address keeps its permission, and a session without an id changes alone.
        if (token == *device.sessionKey ||
            (session.deviceId && other->deviceId == session.deviceId && other->address == session.address))
            s->server->setPermission(token, permission);
    }
    const std::optional<KnownDevice> known = s->known.byId(session.deviceId);
    // Only an existing trust is updated, so the next connection gets the same permission; changing
    // access does not create trust.
    if (trusted(known))
        co_await s->known.allowAlways(known->id, permissionWord(permission), known->allowScope);
    if (!s->dropped)
        s->touch();
}

Task<bool> setTrusted(Ptr s, ConnectedDevice device, bool always) {
    if (!device.session || !device.session->deviceId)
        co_return false;
    const QString id = *device.session->deviceId;
    if (!always) {
        // Clearing the permission word is enough to end the trust, since trusted() needs both it
        // and a fingerprint.
        co_await s->known.allowAlways(id, std::nullopt);
        s->touch();
        co_return true;
    }
    PeerGrant grant;
    // The lasting grant takes over what the session may do now, rather than a default.
    grant.permission = device.session->permission;
    grant.scope = device.session->realScope;
    grant.always = true;
    co_await trust(s, device.session->name, device.session->address, id, grant);
    if (s->dropped)
        co_return false;
    s->touch();
    // Read back from the record, as trust() may only have queued the grant; the result is then
    // false.
    co_return trusted(s->known.byId(id));
}

} // namespace parvolan::hub
