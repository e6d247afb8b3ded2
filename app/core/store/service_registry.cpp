/*
 * Hands out the one process-wide registry and empties it on request.
 */
#include "app/core/store/service_registry.h"

namespace parvolan {

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::reset() {
    // Declared outside the locked block, so the services' destructors run after the mutex is
    // released.
    std::unordered_map<std::type_index, Entry> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped.swap(m_entries);
    }
}

} // namespace parvolan
