#pragma once
// The owner's ways of pairing this device with another: by the other's code or link, with a
// device heard nearby, and back to a device that paired here and handed over its link. The hub
// keeps the links the pairings make; these flows make them and register with the hub, which
// pairs through them on its own when it hears a remembered device.

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

class DeviceHub;
class SecurePeerClient;
struct LostDevice;
struct NearbyPeer;

// A device to connect to, usually one the beacon heard.
struct NearbyTarget {
    QString name;
    QString address;
    QString fingerprint;
    int port = 0;
    QString id;
    static NearbyTarget of(const NearbyPeer& peer);
};

// A pairing with a nearby device, running in the background.
struct NearbyPairing {
    // The short check code both owners compare; empty when it could not be had.
    toolkit::Completer<QString> code;
    std::shared_ptr<SecurePeerClient> client;
    // The connected client, or the pairing's failure.
    toolkit::Completer<std::shared_ptr<SecurePeerClient>> result;
    std::function<void()> cancel;
};

// The device to connect to is this very device.
class OwnDeviceCode : public std::runtime_error {
public:
    OwnDeviceCode() : std::runtime_error(kMessage.toStdString()) {}
    static inline const QString kMessage =
        QStringLiteral("That is this computer's own code. Scan the code on the other device.");
};

struct PairingOptions {
    // How long a pairing may wait for the other device's owner before this one's hears of it.
    std::chrono::milliseconds askingDelay{2'500};
};

struct PairingHooks {
    // Tells this device's owner that `name`'s owner is being asked, with the code both compare.
    std::function<void(QString name, toolkit::Completer<QString> code)> noteAsking;
};

class PairingFlows {
public:
    using ClientPtr = std::shared_ptr<SecurePeerClient>;

    // Registers with `hub`; the flows' work keeps a shared state and ends quietly once the hub goes.
    explicit PairingFlows(DeviceHub& hub, PairingOptions options = {});
    ~PairingFlows();
    PairingFlows(const PairingFlows&) = delete;
    PairingFlows& operator=(const PairingFlows&) = delete;

    PairingHooks& hooks();
    // Pairs with the device of a pairing link; the result is the connected client. With
    // `shareBack` the device is invited to connect back to this one, to view it: the invite
    // works once this pairing did, and is taken back with what it let in when the pairing is
    // called off or the device disconnected.
    toolkit::Completer<ClientPtr> connect(QString link, std::optional<PeerPermission> shareBack = std::nullopt);
    void cancelConnect(const toolkit::Completer<ClientPtr>& result);
    NearbyPairing connectNearby(NearbyTarget target, bool quiet = false,
                                std::optional<PeerPermission> shareBack = std::nullopt);
    // A device that paired here handed this device `link` to connect back to it, shown as `name`.
    // Only this device's own code fails; other failures close the new client quietly.
    Task<void> connectBack(QString link, QString name);
    // The link another device scans or opens to pair with this one; `webAddress` adds this
    // device's web file server ("<IPv4 address>:<port>"). Fails with "Connect both devices to
    // Wi-Fi or a hotspot" when this device has no address another device could reach.
    Task<QString> myCodeLink(std::optional<QString> webAddress = std::nullopt);
    // Whether `fingerprint` is this device's own (its code scanned on itself).
    bool isOwnCode(const QString& fingerprint) const;
    // Once the pairing has waited a while for the other owner, tells this one (`noteAsking`).
    void sayAsking(QString name, NearbyPairing pairing);
    // Where to pair with a device whose link was lost: where it is heard now under its
    // certificate, else where it was remembered, else where the lost link reached it.
    NearbyTarget targetFor(const LostDevice& lost) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
