#pragma once
// What the hub asks of the pairing flows registered with it. Pairing lives outside the hub: the
// hub only keeps the links, and reaches the flows through this for the pairings it starts on its
// own (auto-connect) and for the links a device hands back.

#include "app/services/hub/hub_types.h"
#include "toolkit/completer.h"

#include <QString>

#include <memory>

namespace parvolan {

class SecurePeerClient;
struct NearbyPeer;

class HubPairer {
public:
    virtual ~HubPairer() = default;

    // Pairs with a remembered device the beacon heard; `quiet`: without a word to its owner.
    // The connected client, or the pairing's failure.
    virtual toolkit::Completer<std::shared_ptr<SecurePeerClient>> pairHeard(const NearbyPeer& peer, bool quiet) = 0;
    // Whether a pairing the owner started with the device of `fingerprint` (lower case) is under way.
    virtual bool pairingWith(const QString& fingerprint) const = 0;
    // Whether a link back to the device of `fingerprint` (lower case) is being made.
    virtual bool connectingBack(const QString& fingerprint) const = 0;
    // A device that just paired here, shown as `name`, handed over `link` to connect back to it.
    virtual void connectBack(QString link, QString name) = 0;
    // The owner disconnected the device behind `client`: what it was let in to see goes too.
    virtual void disconnected(const SecurePeerClient* client) = 0;
    // The hub let go of `client`.
    virtual void linkEnded(const SecurePeerClient* client) = 0;
};

} // namespace parvolan
