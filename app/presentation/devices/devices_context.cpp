/*
 * Holds the program's one DevicesContext, built on first use with null pointers.
 */
#include "app/presentation/devices/devices_context.h"

namespace parvolan {

DevicesContext& DevicesContext::slot() {
    static DevicesContext context;
    return context;
}

} // namespace parvolan
