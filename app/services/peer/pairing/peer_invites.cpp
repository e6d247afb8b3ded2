// One-time pairing invites: the hub offers this device to one other device (at one address)
// with a grant the owner already chose, and lets the pairing through once its own pairing in
// the other direction has worked.

#include "app/services/peer/pairing/pairing_feature.h"

#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QUrl>
#include <QUrlQuery>

namespace parvolan {

namespace {

// Counts from the moment the invite is made to the device's "/pair" request; the wait for the
// release has its own limit.
constexpr qint64 kInviteLifeSeconds = 300;

} // namespace

QString PairingFeature::invite(const QString& host, PeerGrant grant, const QString& address) {
    const auto server = m_server.lock();
    if (!server)
        return {};
    auto& invites = m_tables.invites;
    const QString code = peerSecret();
    const QDateTime at = server->now();
    // Unused invites that have expired are cleared only when a new one is made; recognise checks
    // the expiry itself and does not rely on this.
    for (auto it = invites.begin(); it != invites.end();)
        it = (*it)->expires < at ? invites.erase(it) : std::next(it);
    auto made = std::make_shared<PeerInvite>();
    made->grant = std::move(grant);
    made->expires = at.addSecs(kInviteLifeSeconds);
    made->address = address;
    invites.insert(code, made);

    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(host);
    link.setPort(server->boundPort());
    link.setPath(QStringLiteral("/velk-peer"));
    // Fingerprint and code sit in the fragment, which HTTP clients do not send to the server when
    // they open a link.
    link.setFragment(QStringLiteral("fp=") + server->fingerprint() + QStringLiteral("&code=") + code);
    return link.toString();
}

std::optional<QString> PairingFeature::inviteCode(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (!url.isValid() || fragment.isEmpty())
        return std::nullopt;
    // The fragment is read as a query: "fp=ab&code=cd" gives "cd". A link without a code gives
    // nothing, and its callers then do nothing.
    const QUrlQuery query(fragment);
    if (!query.hasQueryItem(QStringLiteral("code")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

void PairingFeature::releaseInvite(const QString& link) {
    const std::optional<QString> code = inviteCode(link);
    if (!code)
        return;
    // The invite is open until the device presents it and in use afterwards. Releasing it while
    // still open also works, as the completer keeps the value for the later wait.
    std::shared_ptr<PeerInvite> found = m_tables.invites.value(*code);
    if (!found)
        found = m_tables.invitesInUse.value(*code);
    if (found && !found->cancelled)
        found->release.complete(true);
}

void PairingFeature::cancelInvite(const QString& link) {
    const std::optional<QString> code = inviteCode(link);
    if (!code)
        return;
    std::shared_ptr<PeerInvite> found = m_tables.invites.take(*code);
    if (!found)
        found = m_tables.invitesInUse.take(*code);
    if (!found)
        return;
    // Set before the completion, which changes nothing if the invite was already released;
    // finalRefusal then refuses by this flag.
    found->cancelled = true;
    // A pairing waiting on the invite is refused inside this call.
    found->release.complete(false);
    const auto server = m_server.lock();
    // The token is set only once a session was opened, and that session may have ended since.
    if (server && found->sessionToken && server->sessions().contains(*found->sessionToken))
        server->revoke(*found->sessionToken);
}

} // namespace parvolan
