/*
 * Ties one invite to the sessions that appear after it. An offer records the open session tokens
 * and the other host before it asks for the link; release and withdraw act on that link, and
 * withdraw compares the current sessions with the record. The server and the invites are held
 * weakly, so the later steps skip whichever is gone.
 */
#include "app/services/peer/server/share_back.h"

#include "app/services/peer/server/peer_invites.h"
#include "app/services/peer/server/peer_server_state.h"

namespace parvolan {

std::optional<QString> ShareBack::offer(std::shared_ptr<PeerServerState> server, std::shared_ptr<PeerInvites> invites,
                                        const QString& ownHost, const QString& otherHost) {
    if (m_withdrawn || !server || !invites)
        return std::nullopt;
    m_server = server;
    m_invites = invites;
    m_host = otherHost;
    // Taken before the invite exists, so a session it lets in cannot be among these.
    const QStringList tokens = server->sessions().tokens();
    m_before = QSet<QString>(tokens.begin(), tokens.end());
    PeerGrant grant;
    grant.permission = PeerPermission::read;
    const QString link = invites->invite(ownHost, grant, otherHost);
    if (!link.isEmpty())
        m_link = link;
    return m_link;
}

void ShareBack::release() {
    if (m_withdrawn || !m_link)
        return;
    if (const std::shared_ptr<PeerInvites> invites = m_invites.lock())
        invites->releaseInvite(*m_link);
}

void ShareBack::withdraw() {
    // Set even without a link, so a later offer issues nothing and a later release does nothing.
    m_withdrawn = true;
    if (!m_link)
        return;
    if (const std::shared_ptr<PeerInvites> invites = m_invites.lock())
        invites->cancelInvite(*m_link);
    const std::shared_ptr<PeerServerState> server = m_server.lock();
    if (!server)
        return;
    // Sessions the owner granted on their own (before the invite, or scoped, or to edit) stay:
    // only what looks like the invite's whole-device view from that host goes.
    const QStringList tokens = server->sessions().tokens();
    for (const QString& token : tokens) {
        const PeerSession* session = server->sessions().find(token);
        if (session && !m_before.contains(token) && session->address == m_host &&
            session->permission == PeerPermission::read && !session->scope)
            server->revoke(token);
    }
}

} // namespace parvolan
