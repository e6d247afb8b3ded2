/*
 * Holds the single ThumbsContext as a local static, built on the first call.
 */
#include "app/presentation/thumbs/thumbs_context.h"

namespace parvolan {

ThumbsContext& ThumbsContext::slot() {
    static ThumbsContext context;
    return context;
}

} // namespace parvolan
