#include "app/presentation/context/app_context.h"

namespace parvolan {

namespace {

// Read and set on the event loop's thread only, like every QML-facing type that reads it.
AppContext& slot() {
    static AppContext context;
    return context;
}

} // namespace

const AppContext& AppContext::current() {
    return slot();
}

AppContextScope::AppContextScope(AppContext context) : m_previous(slot()) {
    slot() = context;
}

AppContextScope::~AppContextScope() {
    slot() = m_previous;
}

} // namespace parvolan
