/*
 * Holds the single phone context of the process, created empty.
 */
#include "app/presentation/phone/phone_context.h"

namespace parvolan {

PhoneContext& PhoneContext::slot() {
    static PhoneContext context;
    return context;
}

} // namespace parvolan
