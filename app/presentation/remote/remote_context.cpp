/*
 * Holds the run's one remote context, built on first use.
 */
#include "app/presentation/remote/remote_context.h"

namespace parvolan {

RemoteContext& RemoteContext::slot() {
    static RemoteContext context;
    return context;
}

} // namespace parvolan
