/*
 * Holds the assistant context in one function-local static, created on first use.
 */
#include "app/presentation/assistant/assistant_context.h"

namespace parvolan {

AssistantContext& AssistantContext::slot() {
    static AssistantContext context;
    return context;
}

} // namespace parvolan
