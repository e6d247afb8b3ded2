#include "app/services/file_bench/cable_bench.h"

#include "app/core/async/detached.h"
#include "app/services/cable/cable_peers.h"
#include "app/services/file_bench/file_bench.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

void benchOnCableEvents(const CablePeers& cable, DeviceHub& hub) {
    DeviceHub* const at = &hub;
    // The hub as the context: the bench is asked for no more once the hub goes.
    QObject::connect(&cable, &CablePeers::benchAsked, &hub, [at](int megabytes, std::optional<QString> only) {
        QList<std::shared_ptr<SecurePeerClient>> chosen;
        for (const std::shared_ptr<SecurePeerClient>& client : at->clients())
            if (!only || client->peerPlatform() == only)
                chosen.append(client);
        startDetached(fileBench(chosen, megabytes), QStringLiteral("bench"));
    });
}

} // namespace parvolan
