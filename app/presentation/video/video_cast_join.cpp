/*
 * Matches the service's current cast against a path: a missing, finished or different cast answers
 * false and leaves the player unattached.
 */
#include "app/presentation/video/video_cast_join.h"

#include "app/services/cast/cast_playback.h"
#include "app/services/cast/cast_service.h"

namespace parvolan {

bool joinRunningCast(CastService& service, const QString& path, CastLocalPlayer* player) {
    const std::shared_ptr<CastPlayback>& running = service.current();
    if (!running || running->isOver() || running->path() != path)
        return false;
    running->attach(player);
    return true;
}

} // namespace parvolan
