/*
 * Holds the single PairingContext that current reads, built on first use.
 */
#include "app/presentation/pairing/pairing_context.h"

namespace parvolan {

PairingContext& PairingContext::slot() {
    static PairingContext context;
    return context;
}

} // namespace parvolan
