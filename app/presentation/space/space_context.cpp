/*
 * Holds the one SpaceContext of the process, built on first use.
 */
#include "app/presentation/space/space_context.h"

namespace parvolan {

SpaceContext& SpaceContext::slot() {
    static SpaceContext context;
    return context;
}

} // namespace parvolan
