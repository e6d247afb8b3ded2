/*
 * Holds the run's one LiveContext, built empty on first use.
 */
#include "app/presentation/live/live_context.h"

namespace parvolan {

LiveContext& LiveContext::slot() {
    static LiveContext context;
    return context;
}

} // namespace parvolan
