#include "app/core/memory/spare_caches.h"

#include "app/core/log/logging_service.h"

#include <algorithm>
#include <vector>

namespace parvolan {

namespace {

struct SpareCache {
    SpareCaches::Handle handle;
    QString name;
    std::function<void()> clear;
};

struct Registry {
    SpareCaches::Handle next = 1;
    std::vector<SpareCache> caches;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

SpareCaches::Handle SpareCaches::add(QString name, std::function<void()> clear) {
    Registry& r = registry();
    const Handle handle = r.next++;
    r.caches.push_back({handle, std::move(name), std::move(clear)});
    return handle;
}

void SpareCaches::remove(Handle handle) {
    auto& caches = registry().caches;
    caches.erase(std::remove_if(caches.begin(), caches.end(),
                                [handle](const SpareCache& cache) { return cache.handle == handle; }),
                 caches.end());
}

void trimSpareCaches() {
    // A copy: a clear function may add or remove caches while we walk the list.
    const auto caches = registry().caches;
    for (const SpareCache& cache : caches) {
        // Trimming runs from signal handlers; one cache that fails must not stop the others.
        try {
            if (cache.clear)
                cache.clear();
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("Could not clear ") + cache.name, QStringLiteral("memory"), e);
        }
    }
}

} // namespace parvolan
