#pragma once

#include "app/services/transfers/peer_streams.h"
#include "app/services/transfers/peer_thumbs.h"

#include <memory>

namespace parvolan {

class SecurePeerClient;

// What the remote thumbnail cache and the stream registry ask of a connected device, answered
// through its client: pictures by "/thumbnail", byte ranges by "/file". Both hold the client
// weakly, so a cached picture or an open stream never keeps an ended connection alive.
RemoteThumbSource thumbSourceOf(const std::shared_ptr<SecurePeerClient>& client);
RemoteStreamDevice streamDeviceOf(const std::shared_ptr<SecurePeerClient>& client);

} // namespace parvolan
