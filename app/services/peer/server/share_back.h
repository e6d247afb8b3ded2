#pragma once

// The invite this device hands a device it connects to, so that device can connect back and
// view this one: offered before the pairing request (which carries it), released once that
// pairing worked, withdrawn when the attempt is abandoned or the device disconnected. One per
// connection attempt.

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class PeerInvites;
class PeerServerState;

class ShareBack {
public:
    // Issues the invite for the device at `otherHost`, naming this device at `ownHost`, unless
    // the attempt was withdrawn already. The invite lets that device view the whole device; the
    // sessions open now are noted, so a withdrawal ends only what the invite let in. The link,
    // or nothing when none was issued.
    std::optional<QString> offer(std::shared_ptr<PeerServerState> server, std::shared_ptr<PeerInvites> invites,
                                 const QString& ownHost, const QString& otherHost);
    // This device's own pairing worked: the device may come in through the invite.
    void release();
    // Cancels the invite and ends the read sessions that came from the other device's host
    // since the offer.
    void withdraw();

    bool withdrawn() const { return m_withdrawn; }
    const std::optional<QString>& link() const { return m_link; }

private:
    std::weak_ptr<PeerServerState> m_server;
    std::weak_ptr<PeerInvites> m_invites;
    QString m_host;
    QSet<QString> m_before;
    bool m_withdrawn = false;
    std::optional<QString> m_link;
};

} // namespace parvolan
