/*
 * Holds the run's one context in a function-local static, built on first use.
 */
#include "app/presentation/music/music_context.h"

namespace parvolan {

MusicContext& MusicContext::slot() {
    static MusicContext context;
    return context;
}

} // namespace parvolan
