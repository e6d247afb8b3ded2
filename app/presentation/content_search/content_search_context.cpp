/*
 * Holds the process's one content search context, made on first use.
 */
#include "app/presentation/content_search/content_search_context.h"

namespace parvolan {

ContentSearchContext& ContentSearchContext::slot() {
    static ContentSearchContext context;
    return context;
}

} // namespace parvolan
