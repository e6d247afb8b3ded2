/*
 * Chooses what a new player opens: a peer stream's address, or a local file URL both when no
 * stream service is set and when it has no address for the path.
 */
#include "app/presentation/video/video_player_source.h"

#include "app/presentation/video/video_context.h"
#include "app/presentation/video/video_controller.h"
#include "app/services/transfers/peer_streams.h"

namespace parvolan {

VideoController* makeVideoPlayer(const QString& path) {
    if (PeerStreams* streams = VideoContext::current().streams) {
        if (const std::optional<QUrl> address = streams->uriFor(path))
            return new MediaVideoController(path, *address);
    }
    return new MediaVideoController(path, QUrl::fromLocalFile(path));
}

} // namespace parvolan
