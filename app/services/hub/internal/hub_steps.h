#pragma once
// The hub's steps, each on its shared state. The hub object only forwards to them; work that
// outlives a call holds the state, never the hub.

#include "app/services/hub/internal/hub_state.h"

namespace parvolan {

class SecurePeerService;
struct PeerBeacon;
struct NearbyPeer;

namespace hub {

using Ptr = HubState::Ptr;
using ClientPtr = std::shared_ptr<SecurePeerClient>;

// The tag of the hub's log lines.
inline const QString kTag = QStringLiteral("DeviceHub");

// --- Nearby service (hub_nearby.cpp) --------------------------------------------------------
Task<void> startNearby(Ptr s);
Task<void> stopNearby(Ptr s);
Task<SecurePeerService*> runningServer(Ptr s);
Task<void> setVisible(Ptr s, bool visible);
Task<QString> deviceName(Ptr s);
void readBackground(HubState& s);
// The application support folder this device keeps its identity in.
QString identityDir(const HubState& s);

// --- Clients, sessions and health (hub_devices.cpp) -------------------------------------------
void addClient(Ptr s, ClientPtr client, QString name);
void removeClient(Ptr s, const SecurePeerClient* client, bool tell);
void retryNow(Ptr s, const SecurePeerClient* client);
void rememberFeatures(HubState& s, const SecurePeerClient& client);
Task<void> rememberClient(Ptr s, ClientPtr client, QString name);
void sessionsChanged(Ptr s);
QList<ConnectedDevice> devices(const HubState& s);
bool sameDevice(const HubState& s, const ConnectedDevice& row, const PeerSession& session);
void disconnect(Ptr s, const ConnectedDevice& device);
void endAll(Ptr s);
// Runs every feature's last step, then ends every link and gives the goodbyes `settle` to leave.
Task<void> leaveAll(Ptr s, std::chrono::milliseconds settle);
// The row key of a session without a device id: a digest, since the session key is a credential.
QString sessionRowKey(const QString& sessionKey);

// --- Auto-connect (hub_auto.cpp) --------------------------------------------------------------
void watchAuto(Ptr s);
void autoConnect(Ptr s);
void followHeard(Ptr s, const NearbyPeer& peer);
// A client that reaches its phone only at the cable port takes the phone's network address once
// the phone is heard there, so that pulling the cable leaves it a road.
void followNetwork(Ptr s);
void retryAuto(Ptr s);

// --- Phones on the cable (hub_cables.cpp) -----------------------------------------------------
// Tells the host what to serve over the cable; after every start of the peer server.
Task<void> serveCables(Ptr s);
// Once: the nearby list follows the cable peers from now on.
void watchCables(Ptr s);
void cablesChanged(Ptr s);
// Gives every client the cable road of its fingerprint or takes it away; whether any changed.
bool rideCables(Ptr s);
// The client answered over `road`, its cable road, with its pinned certificate: the host may
// trust the phone there with the client's device id.
void proveCable(Ptr s, const ClientPtr& client, const QUrl& road);
// Whether the session came over the cable from the phone with that fingerprint.
bool cabledFrom(const HubState& s, const PeerSession& session, const std::optional<QString>& fingerprint);
bool isLoopback(const QString& address);
// Whether the client's network address is its cable port: a client made from a phone's cable
// entry, until the phone is heard on the network.
bool baseIsCable(const HubState& s, const SecurePeerClient& client);

// --- Trust (hub_trust.cpp) ---------------------------------------------------------------------
Task<std::shared_ptr<PeerRequest>> vouch(Ptr s, std::shared_ptr<PeerRequest> request);
Task<bool> holdsCertificate(Ptr s, QString host, int port, QString fingerprint);
Task<std::optional<PeerGrant>> approveNearby(Ptr s, std::shared_ptr<PeerRequest> request);
// Whether the heard device's own pairing request waits here (for at most this long).
inline constexpr qint64 kPairingHereSeconds = 200;
bool pairingHere(const HubState& s, const NearbyPeer& peer, const QDateTime& now);
void granted(Ptr s, PeerSession session, PeerGrant grant);
Task<void> trust(Ptr s, QString name, QString address, std::optional<QString> id, PeerGrant grant);
void trustHeard(Ptr s);
bool isTrusted(const HubState& s, const ConnectedDevice& device);
Task<void> setAccess(Ptr s, ConnectedDevice device, PeerPermission permission);
Task<bool> setTrusted(Ptr s, ConnectedDevice device, bool always);

// --- Features (hub_links.cpp) --------------------------------------------------------------------
// What the features of the peer server reach of the hub.
std::shared_ptr<PeerLinks> linksOf(const Ptr& s);
// The name the hub shows for the device behind a session.
QString shownName(const HubState& s, const PeerSession& session);
// The features on the current server, in the order they joined it.
QList<std::shared_ptr<PeerFeature>> features(const HubState& s);

} // namespace hub
} // namespace parvolan
