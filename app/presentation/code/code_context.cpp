/*
 * Holds the single context of the run, built on first use.
 */
#include "app/presentation/code/code_context.h"

namespace parvolan {

CodeContext& CodeContext::slot() {
    static CodeContext context;
    return context;
}

} // namespace parvolan
