/*
 * Holds the single KitContext, created on the first call to slot.
 */
#include "app/presentation/kit/kit_context.h"

namespace parvolan {

KitContext& KitContext::slot() {
    static KitContext context;
    return context;
}

} // namespace parvolan
