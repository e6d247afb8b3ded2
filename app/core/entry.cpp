/*
 * Installs the platform channels on the host's messenger, or answers 2 when there is none.
 */
#include "app/core/entry.h"

#include "app/core/platform_channels.h"

extern "C" __attribute__((visibility("default"))) int parvolan_main(const parvolan::toolkit::EngineHandle* engine) {
    if (!engine || !engine->messenger)
        return 2;
    parvolan::PlatformChannels::install(engine->messenger);
    return 0;
}
