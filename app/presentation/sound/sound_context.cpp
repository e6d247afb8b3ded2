/*
 * Keeps the run's single sound context, built on first use.
 */
#include "app/presentation/sound/sound_context.h"

namespace parvolan {

SoundContext& SoundContext::slot() {
    static SoundContext context;
    return context;
}

} // namespace parvolan
