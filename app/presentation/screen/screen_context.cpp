/*
 * Keeps one ScreenContext, built on first call and shared afterwards.
 */
#include "app/presentation/screen/screen_context.h"

namespace parvolan {

ScreenContext& ScreenContext::slot() {
    static ScreenContext context;
    return context;
}

} // namespace parvolan
