#pragma once

#include "app/core/async/task.h"
#include "app/services/hub/hub_options.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/server/peer_feature.h"

#include <QObject>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class CableRoad;
class DeviceUses;
class HubPairer;
class KnownDevices;
class PeerDiscovery;
class SecurePeerClient;
class SecurePeerService;
class SettingsStore;
class TransferCenter;
struct HubState;
struct NearbyPeer;

// The connected-devices hub: the one owner of this device's peer server, its beacon and one
// peer client per device this device connected to. Every other part of the program reaches
// another device through it. It serves and announces while the nearby service is on, keeps
// its clients polled and judges their health, connects by itself to remembered devices it
// hears (through the pairing flows registered with it), and decides which devices are let in
// without asking.
//
// Its work keeps a shared state, not the hub: dropping the hub while it connects, polls or
// proves a certificate is safe.
class DeviceHub : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    static inline const QString kVisibleKey = QStringLiteral("parvolan.peer.visible");
    static inline const QString kAlwaysKey = QStringLiteral("parvolan.peer.always");
    static inline const QString kSaveFailed = QStringLiteral("Could not save nearby visibility");
    static inline const QString kDefaultName = QStringLiteral("Parvolan device");

    DeviceHub(SettingsStore& settings, KnownDevices& known, DeviceUses& uses,
                           TransferCenter* transfers, HubOptions options = {}, QObject* parent = nullptr);
    ~DeviceHub() override;

    HubHooks& hooks();
    // Registers features the hub makes on every peer server it makes, in registration order;
    // registered before the nearby service starts. Their words are what this device announces.
    void addFeatures(PeerFeatureMaker make);
    // Registers who takes the events of `kind` that devices this one connected to queue for it
    // ("" for events without a kind); a later registration for a kind replaces the earlier one.
    // The events of a kind nobody takes are ignored.
    void takeEvents(QString kind, PolledEventTaker taker);
    // Registers the road to phones on a cable, which the hub's clients ride besides the network;
    // registered before the nearby service starts, and closed when the hub goes.
    void rideCable(std::shared_ptr<CableRoad> road);
    // The storage root the peer server serves; nothing starts without one.
    void setRoot(QString root);
    std::optional<QString> root() const;

    // --- Nearby service ------------------------------------------------------------------
    Task<void> startNearby();
    // The server keeps running and the clients stay; only the beacon and visibility stop.
    Task<void> stopNearby();
    Task<void> startWindowless();
    // Saves and applies; on failure the previous visibility is restored and the failure passed on.
    Task<void> setVisible(bool visible);
    bool visible() const;
    bool nearbyOn() const;
    bool background() const;
    // This device's name as others see it; never fails.
    Task<QString> deviceName();
    // The running peer server, started once when needed.
    Task<SecurePeerService*> runningServer();
    SecurePeerService* server() const;
    PeerDiscovery& discovery() const;
    bool isOpen(const SecurePeerClient* client) const;
    int revision() const;
    // Raises the revision so that views rebuild, for what changed of the hub's server outside
    // its own steps (its pairing code, say).
    void touch();

    // --- Connected devices ---------------------------------------------------------------
    void addClient(std::shared_ptr<SecurePeerClient> client, QString name);
    void removeClient(const SecurePeerClient* client, bool tell = true);
    QList<std::shared_ptr<SecurePeerClient>> clients() const;
    QList<ConnectedDevice> devices() const;
    PeerHealth healthOf(const SecurePeerClient* client) const;
    QList<LostDevice> lost() const;
    // Lets go of a device it gave up on: the owner has seen it go.
    void forgetLost(const LostDevice& lost);
    // Whether the device of the server's session `sessionKey` has not called in for a while.
    bool isAway(const QString& sessionKey) const;
    void retryNow(const SecurePeerClient* client);
    // The name the hub shows for a client, if it is one of the hub's.
    std::optional<QString> nameOf(const SecurePeerClient* client) const;
    // The id the hub files a client under: its device id, else the start of its fingerprint.
    static QString idOf(const SecurePeerClient& client);
    void retryAll();
    void disconnect(const ConnectedDevice& device);
    void endAll();
    // Quitting: ends every link like `endAll`, then, when any device was linked, gives the
    // goodbyes `settle` to leave before the process does.
    Task<void> leaveAll(std::chrono::milliseconds settle = std::chrono::milliseconds(400));

    // --- Pairing -------------------------------------------------------------------------
    // Registers the pairing flows, which auto-connect pairs through and devices connect back
    // through; registered before the nearby service starts.
    void pairWith(std::shared_ptr<HubPairer> pairer);
    // Keeps a client the hub drops when it goes while its calls run outside the hub's list (a
    // pairing, a goodbye), so that none of its connections outlives the program's end.
    void holdPassing(const std::shared_ptr<SecurePeerClient>& client);
    // Adds a client that has just paired and remembers it with what it announces. With
    // `pairedHere`, the device is let in to view this one the first time it connects back.
    Task<void> join(std::shared_ptr<SecurePeerClient> client, QString name, bool pairedHere);
    // What every client made for the hub is given.
    const SecurePeerClientOptions& clientOptions() const;
    // The port of the phone of `fingerprint` on the cable, if a cable road reaches it.
    std::optional<int> cablePortFor(const QString& fingerprint) const;
    // Auto-connect tries every heard device again, the ones it gave up on too.
    void retryAuto();

    // --- Trust ---------------------------------------------------------------------------
    bool isTrusted(const ConnectedDevice& device) const;
    Task<void> setAccess(ConnectedDevice device, PeerPermission permission);
    Task<bool> setTrusted(ConnectedDevice device, bool always);
    // Whether this device remembers the device of `id`, and the uses its owner allowed that
    // device for always: what a question about the device starts from.
    bool remembers(const std::optional<QString>& id) const;
    QSet<QString> usesOf(const QString& id) const;

    // --- The way to a device ---------------------------------------------------------------
    // What the device behind `client` announces: its features now and those it told when it paired.
    QSet<QString> featuresOf(const SecurePeerClient& client) const;
    // The way back to the device of `fingerprint` once its connection broke: the hub's open
    // client for it; none yet (an empty pointer) while auto-connect may renew one; nothing for a
    // device disconnected from this side (quitting disconnects them all), which is not
    // connected again by itself.
    std::optional<std::shared_ptr<SecurePeerClient>> wayBackTo(const QString& fingerprint) const;

    // --- What the features reach ----------------------------------------------------------
    // The hub as the peer server's features see it (names, the clock, storage facts, reports);
    // it refuses what it is asked once the hub is gone.
    std::shared_ptr<PeerLinks> links() const;
    // Where files other devices send are saved: the running server's folder, else the one the
    // server will be made with.
    QString receivedFolder() const;
    // The settings and the remembered devices the hub was made with: the relay gate keeps its
    // answers there and names devices as they are remembered.
    SettingsStore& settings() const;
    KnownDevices& knownDevices() const;

signals:
    void revisionChanged(int revision);
    // A device whose link was in trouble, or that had not called in, answers again; the
    // revision that follows tells the views.
    void cameBack(QString name);
    // The hub is going: what runs on for it ends quietly from now on.
    void closing();

private:
    // The hub's own tests reach its state through this (tests/app/services/hub).
    friend struct HubTestAccess;

    std::shared_ptr<HubState> m_state;
};

} // namespace parvolan
