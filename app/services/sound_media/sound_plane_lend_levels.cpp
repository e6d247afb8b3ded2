// The level of what this computer lends. A device that takes this computer's sound or microphone
// pulls it: no route here plays it, so the frame never meters it, and the lend's views would lie
// still while the device hears sound. The capture that is served is metered instead, under the
// same point a route here would use, so the pages read it the same way.

#include "app/services/sound_media/sound_plane_state.h"

#include <algorithm>

namespace parvolan {

void SoundPlane::State::meterLent(const AudioCaptured& chunk) {
    // A route here meters this source in the frame already.
    if (sources.count(chunk.source) || chunk.samples.empty())
        return;
    const bool lent = std::any_of(serves.begin(), serves.end(), [&chunk](const auto& entry) {
        return entry.second->source == chunk.source && entry.second->started;
    });
    if (!lent)
        return;
    const AudioPoint point{QString(), chunk.source == kMic ? kMic : kSound};
    levels.meter(point.toString(), chunk.samples);
}

} // namespace parvolan
