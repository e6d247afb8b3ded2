/*
 * Checks that a service registry makes a service on its first lookup and returns the same object
 * afterwards, using static counters of constructor runs.
 */
#include "app/core/store/service_registry.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

struct Discovery {
    // Static and not set back, so another test making this service would shift the counts.
    static inline int made = 0;
    Discovery() { ++made; }
};

// A service whose factory looks up the service it depends on.
struct FileServer {
    static inline int made = 0;
    Discovery* discovery;
    explicit FileServer(Discovery* d)
        : discovery(d) {
        ++made;
    }
};

TEST(ServiceRegistryTest, MakesEachServiceOnItsFirstLookupAndOnlyOnce) {
    ServiceRegistry registry;
    // Registered before the Discovery it needs, which works because the factory runs only at
    // lookup.
    registry.registerLazySingleton<FileServer>(
        [&registry] { return std::make_unique<FileServer>(registry.get<Discovery>()); });
    registry.registerLazySingleton<Discovery>([] { return std::make_unique<Discovery>(); });
    EXPECT_TRUE(registry.isRegistered<FileServer>());
    EXPECT_EQ(FileServer::made, 0);
    EXPECT_EQ(Discovery::made, 0);

    FileServer* first = registry.get<FileServer>();
    EXPECT_EQ(registry.get<FileServer>(), first);
    EXPECT_EQ(first->discovery, registry.get<Discovery>());
    EXPECT_EQ(FileServer::made, 1);
    EXPECT_EQ(Discovery::made, 1);

    // Looking up an unregistered type gives null.
    EXPECT_EQ(registry.get<int>(), nullptr);
    registry.reset();
    EXPECT_FALSE(registry.isRegistered<FileServer>());
}

} // namespace
