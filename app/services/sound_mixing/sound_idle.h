#pragma once

namespace parvolan {

class SoundLevels;
class SoundTick;

// What still needs the engine's clock.
struct SoundActivity {
    bool anyRouteOn = false;
    bool anyServe = false;
    bool anyPlayIn = false;
};

// With nothing left to play, send or serve, the clock stops and the meters empty, so an idle
// engine costs nothing and the pages show silence. Answers whether it stopped.
bool maybeIdle(const SoundActivity& activity, SoundTick& tick, SoundLevels& levels);

} // namespace parvolan
