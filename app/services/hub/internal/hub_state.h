#pragma once
// What the connected-devices hub keeps. Its coroutines hold this state, never the hub, so the
// hub may be dropped while a connection, a poll or a proof is under way: the work that remains
// sees `dropped` and ends quietly.

#include "app/services/hub/hub_options.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/discovery/peer_beacon.h"
#include "app/services/peer/server/peer_feature.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QTimer;

namespace parvolan {

class CableRoad;
class DeviceUses;
class KnownDevices;
class PeerDiscovery;
class PeerLinks;
class PeerWords;
class SecurePeerClient;
class SecurePeerService;
class HubPairer;
class SettingsStore;
class TransferCenter;
struct KnownDevice;

// One of the hub's clients with everything the hub tracks about it.
struct HubClient {
    std::shared_ptr<SecurePeerClient> client;
    QString name;
    PeerHealth health = PeerHealth::online;
    int misses = 0;
    std::optional<QDateTime> downSince;
    bool polling = false;
    // The feature words and platform word it announced when it paired.
    std::optional<std::pair<QSet<QString>, std::optional<QString>>> remembered;
    // The cable road on which it last answered with its pinned certificate, as told to the host.
    std::optional<QUrl> provenCable;
};

struct HubState : std::enable_shared_from_this<HubState> {
    using Ptr = std::shared_ptr<HubState>;

    HubState(SettingsStore& settings, KnownDevices& known, DeviceUses& uses, TransferCenter* transfers,
             HubOptions options);
    ~HubState();

    SettingsStore& settings;
    KnownDevices& known;
    DeviceUses& uses;
    TransferCenter* transfers;
    HubOptions options;
    HubHooks hooks;
    // Set when the hub goes: what still runs touches nothing outside this state.
    bool dropped = false;
    // Owns the timers, so they go with the state.
    std::unique_ptr<QObject> timerOwner;

    // --- Nearby service ------------------------------------------------------------------
    std::unique_ptr<SecurePeerService> server;
    std::unique_ptr<PeerDiscovery> discovery;
    std::optional<QString> root;
    bool visible = true;
    bool nearbyOn = false;
    bool background = true;
    bool backgroundRead = false;
    int revision = 0;
    std::optional<toolkit::Completer<void>> serverStart;
    QTimer* retryTimer = nullptr;
    toolkit::Completer<void> visibilityChain;

    // --- Clients, sessions and health ----------------------------------------------------
    QList<HubClient> clients;
    // Clients held outside `clients` while their calls run (a pairing, a goodbye): the hub
    // drops them too when it goes, so none of their connections outlives the program's end
    // on its own thread.
    std::vector<std::weak_ptr<SecurePeerClient>> passing;
    void holdPassing(const std::shared_ptr<SecurePeerClient>& client);
    QTimer* pollTimer = nullptr;
    QList<LostDevice> lost;
    QSet<QString> seenSessions;
    QSet<QString> away;
    QTimer* awayTimer = nullptr;

    // --- Phones on the cable ---------------------------------------------------------------
    // The road a module registered; none: no phone is reached over a cable.
    std::shared_ptr<CableRoad> cables;
    bool cablesWatched = false;
    // Set once the first client came: from then on a change of the cables moves client roads.
    bool cableListening = false;

    // --- Auto-connect --------------------------------------------------------------------
    QHash<QString, QDateTime> autoTried;
    QHash<QString, int> autoFailures;
    QSet<QString> autoBusy;
    QSet<QString> autoSkip;
    QHash<QString, std::pair<QDateTime, QString>> autoPending;
    QHash<QString, QString> autoSaid;
    // Devices ("<id>|<address>") whose own pairing request waits here for its answer, with the
    // time it arrived. Such a device is paired with through its request, and it connects back
    // by the invite it sent: a pairing from here meanwhile would ask its owner about a code
    // that device never shows.
    QHash<QString, QDateTime> pairingHere;
    QTimer* autoTimer = nullptr;
    bool autoWatching = false;

    // --- Trust ---------------------------------------------------------------------------
    struct PendingTrust {
        PeerGrant grant;
        QString name;
        QString address;
    };
    QHash<QString, PendingTrust> pendingTrust;
    QHash<QString, QString> proofs;
    // The certificate fingerprints (lower case) of devices this one paired with while their
    // link lasts: the first time such a device, proven to hold that certificate, connects back,
    // it is let in to view without its owner being asked again, as the owner just chose it.
    QSet<QString> pairedBack;
    // The pairing flows registered with the hub: auto-connect pairs through them.
    std::shared_ptr<HubPairer> pairer;

    // The change signal of the hub and its word that a device came back; set by the hub while it lives.
    std::function<void()> onRevision;
    std::function<void(const QString& name)> onBack;

    // --- Features ------------------------------------------------------------------------
    // The words this device announces, shared by the server, every client and the beacon.
    std::shared_ptr<PeerWords> words;
    // What the composition root registered: each makes its features on every server made here.
    QList<PeerFeatureMaker> makers;
    // What the features reach of the hub; set by the hub.
    std::shared_ptr<PeerLinks> links;
    // Who takes the events polled from connected devices, by the event's kind ("" for events
    // without one).
    QHash<QString, PolledEventTaker> eventTakers;

    // --- Small shared steps --------------------------------------------------------------
    QDateTime now() const;
    // Raises the revision so that views rebuild.
    void touch();
    HubClient* find(const SecurePeerClient* client);
    const HubClient* find(const SecurePeerClient* client) const;
    QList<std::shared_ptr<SecurePeerClient>> clientList() const;
    bool serverRunning() const;
    QString selfId() const;
    // The id the hub files a client under: its device id, else the start of its fingerprint.
    static QString idOf(const SecurePeerClient& client);
};

} // namespace parvolan
