#pragma once

// One-time invites to pair with this device's server, handed by the hub to a device it connects
// to so that device can connect back. The feature that answers pairing keeps them; the hub finds
// it among the server's features through this interface, so neither includes the other.

#include "app/services/peer/common/peer_session.h"

#include <QString>

namespace parvolan {

class PeerInvites {
public:
    virtual ~PeerInvites() = default;
    // A one-time invite for the device at `address` only, as a link naming this server at `host`;
    // empty when the server is gone.
    virtual QString invite(const QString& host, PeerGrant grant, const QString& address) = 0;
    // Lets the pairing waiting on that invite go ahead.
    virtual void releaseInvite(const QString& link) = 0;
    // Withdraws the invite: a waiting pairing is refused, a session it made is revoked.
    virtual void cancelInvite(const QString& link) = 0;
};

} // namespace parvolan
