// One-time pairing invites: the hub offers this device to one other device (at one address)
// with a grant the owner already chose, and lets the pairing through once its own pairing in
// the other direction has worked.

#include "app/services/peer/server/secure_peer_service.h"

#include <QUrl>
#include <QUrlQuery>

namespace parvolan {

namespace {

constexpr qint64 kInviteLifeSeconds = 300;

} // namespace

QString SecurePeerService::invite(const QString& host, PeerGrant grant, const QString& address) {
    const QString code = secret();
    const QDateTime at = now();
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
    link.setPort(boundPort());
    link.setPath(QStringLiteral("/velk-peer"));
    link.setFragment(QStringLiteral("fp=") + m_fingerprint + QStringLiteral("&code=") + code);
    return link.toString();
}

std::optional<QString> SecurePeerService::inviteCode(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (!url.isValid() || fragment.isEmpty())
        return std::nullopt;
    const QUrlQuery query(fragment);
    if (!query.hasQueryItem(QStringLiteral("code")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

void SecurePeerService::releaseInvite(const QString& link) {
    const std::optional<QString> code = inviteCode(link);
    if (!code)
        return;
    std::shared_ptr<PeerInvite> found = invites.value(*code);
    if (!found)
        found = invitesInUse.value(*code);
    if (found && !found->cancelled)
        found->release.complete(true);
}

void SecurePeerService::cancelInvite(const QString& link) {
    const std::optional<QString> code = inviteCode(link);
    if (!code)
        return;
    std::shared_ptr<PeerInvite> found = invites.take(*code);
    if (!found)
        found = invitesInUse.take(*code);
    if (!found)
        return;
    found->cancelled = true;
    // A pairing waiting on the invite is refused inside this call.
    QPointer<SecurePeerService> self(this);
    found->release.complete(false);
    if (self && found->sessionToken && m_sessions.contains(*found->sessionToken))
        revoke(*found->sessionToken);
}

} // namespace parvolan
