/*
 * Holds one process-wide cast context, which scopes replace and restore; nested scopes must
 * therefore end in reverse order.
 */
#include "app/presentation/cast/velk_cast_context.h"

namespace parvolan {

namespace {
VelkCastContext g_current;
}

const VelkCastContext& VelkCastContext::current() {
    return g_current;
}

VelkCastContextScope::VelkCastContextScope(VelkCastContext context)
    : m_previous(g_current) {
    g_current = context;
}

VelkCastContextScope::~VelkCastContextScope() {
    g_current = m_previous;
}

} // namespace parvolan
