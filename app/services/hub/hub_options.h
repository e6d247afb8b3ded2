#pragma once
// How the hub runs (ports, clocks, periods: tests shorten them) and the hooks other parts of
// the program install into it.

#include "app/core/async/task.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/peer_server_state.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {


struct HubOptions {
    using Milliseconds = std::chrono::milliseconds;
    // The peer server's listener and the rest of its options.
    SecurePeerOptions server;
    PeerDiscoveryOptions discovery;
    // Given to every client the hub makes.
    SecurePeerClientOptions client;
    // Where the peer server's identity lives; empty: "secure-peer" in the application-support folder.
    QString identityDir;
    // The local time the hub's tables are kept in; empty: the system clock.
    std::function<QDateTime()> now;
    // Whether the program is in front of the user; empty: always.
    std::function<bool()> isForeground;
    Milliseconds retryAfter{10'000};
    Milliseconds pollPeriod{3'000};
    Milliseconds awayPeriod{2'000};
    Milliseconds autoPeriod{1'000};
    Milliseconds proofWait{5'000};
    Milliseconds proofPause{500};
    // How long a device may be reconnecting before it counts as lost.
    std::chrono::seconds lostAfter{600};
    // How long a session may be silent before it counts as away.
    std::chrono::seconds awayAfter{10};
};

// What other parts of the program install into the hub; each is called only when set.
struct HubHooks {
    // Storage and host facts of this device ("deviceName", free space …), or nothing.
    std::function<Task<std::optional<QVariantMap>>()> storageInfo;
    // The owner's answer to a device that asks to connect nearby.
    std::function<Task<std::optional<PeerGrant>>(std::shared_ptr<PeerRequest>)> askNearby;
};

} // namespace parvolan
