#pragma once

#include "app/services/peer/server/peer_request_feature.h"

#include <memory>

namespace parvolan {

// "/space/<op>" (word "space"): work for the storage cleaner, which reaches beyond any one
// folder, so only a caller with full access to the whole device may ask; the cleaner's failures
// (PeerRequestException) keep their own status.
class SpaceRequestsFeature final : public PeerRequestFeature {
public:
    static PeerRequestFamily family();

    // `space` answers the requests (the space service's answer); without it every request
    // answers "Not here".
    SpaceRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook space);
};

} // namespace parvolan
