#pragma once
// The values the connected-devices hub hands to its readers: one row per connected device, the
// devices it gave up and the events they queue.

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;
struct NearbyPeer;

// How a client of another device fares: answered lately, or missing its polls.
enum class PeerHealth { online, reconnecting };

// One row of the hub's device list: a device this one connected to (a client), one that
// connected to this one (a session of the peer server), or both at once.
struct ConnectedDevice {
    QString name;
    bool cabled = false;
    bool direct = false;
    std::optional<QString> platform;
    QSet<QString> features;
    // The device id, "fp:<fingerprint>" or "session:<digest of the session key>".
    QString key;
    std::shared_ptr<SecurePeerClient> client;
    // The key under which the peer server holds the session (its bearer token: never shown).
    std::optional<QString> sessionKey;
    std::optional<PeerSession> session;
    PeerHealth health = PeerHealth::online;
    // The device connected here has not called in for a while.
    bool away = false;

    // Whether its platform word names a computer rather than a phone.
    bool isComputer() const {
        return platform && (*platform == QLatin1String("macos") || *platform == QLatin1String("windows") ||
                            *platform == QLatin1String("linux"));
    }
};

// A client the hub gave up on, kept so the owner can reconnect it.
struct LostDevice {
    QString name;
    QString id;
    QString fingerprint;
    QString host;
    int port = 0;
};

// One event a device this one connected to queued for it (an offer of files, a call back, a
// preview), with the client it came through and the name the hub shows for that device.
struct PolledEvent {
    std::shared_ptr<SecurePeerClient> client;
    QString name;
    QJsonObject event;
};

// Takes the polled events of one kind; registered with the hub by the composition root.
using PolledEventTaker = std::function<void(const PolledEvent&)>;

} // namespace parvolan
