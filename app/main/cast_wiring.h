#pragma once

#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/cast_service.h"
#include "app/services/peer/features/cast/cast_receiver.h"
#include "app/services/peer/features/previews/viewer_destinations.h"

#include <functional>
#include <memory>

namespace parvolan {

class CastMediaServer;
class DeviceHub;
class PeerStreams;
class VideoResume;

// Casting as the program runs it: the media server receivers fetch from, the cast service over
// the system's multicast DNS browse with own devices cast to through the hub's clients, and the
// receiving side of casts from own devices, registered with the hub's peer server. A connected
// device's file is cast from the stream the viewers play it from.
struct CastParts {
    std::unique_ptr<CastMediaServer> mediaServer;
    std::unique_ptr<CastService> service;
    std::unique_ptr<CastReceiver> receiver;
    // The connected devices a file can be opened on, for the cast sheet.
    std::function<QList<ViewerDestination>()> destinations;

    // `streams` outlives the parts: a cast holds the stream it plays from. A cast to here is
    // asked about at `owner`; a file opens on a device that joined here through `hosted`.
    CastParts(VideoResume& resume, DeviceHub& hub, PeerStreams& streams, std::shared_ptr<OwnerDesk> owner,
              HostedOpen hosted, CastMediaServerOptions media = {});
    ~CastParts();
};

} // namespace parvolan
