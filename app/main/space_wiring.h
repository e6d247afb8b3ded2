#pragma once

#include "app/services/peer/server/peer_request_feature.h"
#include "app/services/space/space_remote.h"

#include <functional>
#include <memory>

namespace parvolan {

class NotificationTaps;
class SecurePeerClient;
class SpaceService;
class SpaceWatch;

// The peer route "/space/<op>" answered from this computer's space service, which `local`
// makes on first use. The storage root of the paths that travel is the home folder.
PeerRequestHook spaceRequests(std::function<SpaceService&()> local);

// The requests of a remote space service, over the client of that device while it lives.
SpaceRemote::Ask spaceAskOver(std::weak_ptr<SecurePeerClient> client);

// 30 seconds after start-up the low-storage watch takes its notification's taps and starts
// looking; its alert is shown by the host.
void scheduleSpaceWatch(SpaceWatch& watch, NotificationTaps& taps);

} // namespace parvolan
