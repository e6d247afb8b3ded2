#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/server/peer_feature.h"
#include "app/services/peer/server/peer_invites.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class PeerServerState;
class SecurePeerService;

// A one-time pairing invite made for one client address.
struct PeerInvite {
    PeerGrant grant;
    QDateTime expires;
    QString address;
    toolkit::Completer<bool> release;
    bool cancelled = false;
    std::optional<QString> sessionToken;
};

// A nearby pairing commitment received by "/pair-commit".
struct PeerNearbyAsk {
    QString commit;
    QDateTime expires;
    QString address;
    QString nonce;
};

// What pairing remembers between requests.
struct PairingTables {
    QHash<QString, std::shared_ptr<PeerInvite>> invites;
    QHash<QString, std::shared_ptr<PeerInvite>> invitesInUse;
    QHash<QString, PeerNearbyAsk> nearbyAsks;
    // The give-up action of each waiting owner question by the client's ask id, the addresses
    // whose nearby pairings are refused until a time, and the recent tries.
    QHash<QString, std::function<void()>> askCancels;
    QHash<QString, QDateTime> refusedUntil;
    QList<std::pair<QDateTime, QString>> commitTries;
    QHash<QString, QList<QDateTime>> pairTries;
};

// What pairing works with, handed over when it is made and fixed from then on.
struct PairingDeps {
    // The owner's answer to a pairing (the hub's trust, which asks the owner when it must);
    // unset: nobody is asked and the pairing is refused.
    std::function<Task<std::optional<PeerGrant>>(std::shared_ptr<PeerRequest>)> askPairing;
    // Offers to pair back towards the device that just paired here.
    std::function<void(QString link, QString deviceName)> connectBack;
    // A session was granted.
    std::function<void(PeerSession, PeerGrant)> onGranted;
    // Whether nearby pairing is open; unset: closed.
    std::function<bool()> nearbyVisible;
};

// Pairing on the peer server: "/pair-commit" (the first half of a nearby pairing's
// commit-then-reveal exchange), "/pair" (code, invite and nearby pairing) and "/pair-cancel".
// None of them needs a session; each is rate-limited per address instead. Owner questions go
// one at a time, in arrival order.
class PairingFeature : public PeerFeature, public PeerInvites, public std::enable_shared_from_this<PairingFeature> {
public:
    // "/pair-commit" requests allowed per address and in total within 60 seconds.
    static constexpr int commitLimitPerAddress = 5;
    static constexpr int commitLimit = 20;

    using Deps = PairingDeps;

    // Makes the feature and registers it with the server.
    static std::shared_ptr<PairingFeature> joining(SecurePeerService& server, Deps deps = {});
    explicit PairingFeature(std::weak_ptr<PeerServerState> server, Deps deps = {});

    // A one-time invite for the device at `address`, as a link naming this server: "https://"
    // host, the bound port, "/velk-peer", and "fp=<fingerprint>&code=<code>" as the fragment.
    QString invite(const QString& host, PeerGrant grant, const QString& address) override;
    // Lets the pairing waiting on that invite go ahead.
    void releaseInvite(const QString& link) override;
    // Withdraws the invite: a waiting pairing is refused, a session it made is revoked.
    void cancelInvite(const QString& link) override;

    QList<PeerRouteRow> routes() override;
    void sessionEnded(const QString& token) override;
    void stop() override;

    const PairingTables& tablesForTesting() const { return m_tables; }

private:
    struct PairingAttempt;
    struct OwnerQuestion;
    using Server = std::shared_ptr<PeerServerState>;
    using Self = std::shared_ptr<PairingFeature>;

    static Task<void> nearbyCommit(Self self, PeerCall call);
    static Task<void> pair(Self self, PeerCall call);
    static Task<void> pairCancel(Self self, PeerCall call);
    bool admitCommit(const QString& address, const QDateTime& at);
    bool admitPair(const QString& address, const QDateTime& at);
    std::optional<QString> recognise(PeerServerState& server, PairingAttempt& attempt);
    std::optional<QString> checkNearby(PeerServerState& server, PairingAttempt& attempt);
    std::optional<QString> describe(PeerServerState& server, PairingAttempt& attempt);
    static Task<std::optional<QString>> awaitRelease(Self self, Server server, std::shared_ptr<PairingAttempt> attempt);
    static Task<void> askOwner(Self self, Server server, std::shared_ptr<PairingAttempt> attempt);
    static Task<void> putQuestion(Self self, Server server, std::shared_ptr<PairingAttempt> attempt,
                                  std::shared_ptr<OwnerQuestion> question);
    std::optional<QString> finalRefusal(PeerServerState& server, PairingAttempt& attempt);
    bool openNearby() const { return m_deps.nearbyVisible && m_deps.nearbyVisible(); }
    QJsonObject grantSession(PeerServerState& server, const PairingAttempt& attempt);
    // The invite code inside an invite link's fragment, or nothing.
    static std::optional<QString> inviteCode(const QString& link);

    std::weak_ptr<PeerServerState> m_server;
    const Deps m_deps;
    PairingTables m_tables;
    toolkit::Completer<void> m_approvals;
};

} // namespace parvolan
