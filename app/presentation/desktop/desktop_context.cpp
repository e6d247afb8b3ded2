/*
 * Keeps the process's single desktop context, built with null pointers on first use.
 */
#include "app/presentation/desktop/desktop_context.h"

namespace parvolan {

DesktopContext& DesktopContext::slot() {
    static DesktopContext context;
    return context;
}

} // namespace parvolan
