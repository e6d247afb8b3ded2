#pragma once

// Two devices of a two-hub test, A and B, on loopback: A connects to B, whose owner grants the
// permission the test chose.

#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <memory>

namespace parvolan::test {

struct PairedHubs {
    explicit PairedHubs(const QString& folder) {
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        a = std::make_unique<Device>(folder + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        b = std::make_unique<Device>(folder + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
        await(a->hub->startNearby());
        await(b->hub->startNearby());
        b->hub->hooks().askNearby = [this](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{grant};
        };
    }
    ~PairedHubs() {
        a.reset();
        b.reset();
        drainEvents();
    }
    // A connects to B, which grants `permission`; whether it worked.
    bool connect(PeerPermission permission) {
        grant = permission;
        const auto result = a->pairing->connect(b->codeLink());
        return await(result.future()) != nullptr;
    }

    PeerPermission grant = PeerPermission::edit;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

} // namespace parvolan::test
