// What the media plane tells the engine while sound flows.

#include "app/services/sound_engine/sound_engine.h"

namespace parvolan {

// The frames report a delay 100 times a second; the pages hear of it only when it moves.
void SoundEngine::setLatency(const AudioPoint& point, std::optional<int> ms) {
    AudioRoute& route = routeOf(point);
    if (!route.on || route.latencyMs == ms)
        return;
    route.latencyMs = ms;
    touch();
}

void SoundEngine::showWaiting(const AudioPoint& point, const QString& text) {
    AudioRoute& route = routeOf(point);
    if (!route.on || route.state != AudioState::starting)
        return;
    route.state = AudioState::waiting;
    route.error = text;
    touch();
}

} // namespace parvolan
