/*
 * Keeps the run's one context in a function-local static, built on first use.
 */
#include "app/presentation/video/video_context.h"

namespace parvolan {

VideoContext& VideoContext::slot() {
    static VideoContext context;
    return context;
}

} // namespace parvolan
