/*
 * Holds the program's one context, made when `slot` is first called.
 */
#include "app/presentation/browser_sharing/browser_sharing_context.h"

namespace parvolan {

BrowserSharingContext& BrowserSharingContext::slot() {
    static BrowserSharingContext context;
    return context;
}

} // namespace parvolan
