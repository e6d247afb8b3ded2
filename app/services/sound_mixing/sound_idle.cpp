/*
 * Stops the clock before emptying the meters, and leaves both alone while a route, serve or
 * play-in still needs them.
 */
#include "app/services/sound_mixing/sound_idle.h"

#include "app/services/sound_mixing/sound_levels.h"
#include "app/services/sound_mixing/sound_tick.h"

namespace parvolan {

bool maybeIdle(const SoundActivity& activity, SoundTick& tick, SoundLevels& levels) {
    if (activity.anyRouteOn || activity.anyServe || activity.anyPlayIn)
        return false;
    tick.stop();
    levels.clear();
    return true;
}

} // namespace parvolan
