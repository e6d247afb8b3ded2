/*
 * Holds the single WorkspaceContext of the process, built on first use.
 */
#include "app/presentation/workspace/workspace_context.h"

namespace parvolan {

WorkspaceContext& WorkspaceContext::slot() {
    static WorkspaceContext context;
    return context;
}

} // namespace parvolan
