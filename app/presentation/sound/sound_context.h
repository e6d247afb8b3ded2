#pragma once

#include "app/presentation/context/context_scope.h"
#include "app/services/sound_live/sound_live_feature.h"

namespace parvolan {

class SoundEngine;

// What the sound module's QML-facing types read: the sound engine, and how the device pages'
// names of devices map to the engine's.
struct SoundContext {
    SoundEngine* engine = nullptr;
    SoundDeviceNames names;

    // The context of this run; empty until one was set.
    static const SoundContext& current() { return slot(); }

private:
    friend class ContextScope<SoundContext>;
    static SoundContext& slot();
};

using SoundContextScope = ContextScope<SoundContext>;

} // namespace parvolan
