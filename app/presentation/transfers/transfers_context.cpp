/*
 * Holds the one TransfersContext of the process, made on first use.
 */
#include "app/presentation/transfers/transfers_context.h"

namespace parvolan {

TransfersContext& TransfersContext::slot() {
    static TransfersContext context;
    return context;
}

} // namespace parvolan
