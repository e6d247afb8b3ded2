// A device that connects to another hands it a one-time invite to connect back: the other
// device then holds a link to this one without its owner being asked, and loses what the invite
// granted when this device lets the link go.

#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The row of `device` that holds a client of the other device, if any.
std::optional<ConnectedDevice> clientRow(const Device& device) {
    for (const ConnectedDevice& row : device.hub->devices())
        if (row.client)
            return row;
    return std::nullopt;
}

int sessionsOn(const Device& device) {
    return int(device.server().sessions().tokens().size());
}

} // namespace

TEST(HubShareBackTest, TheJoinedDeviceConnectsBackToViewAndLosesThatWhenTheLinkEnds) {
    QTemporaryDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
    // A's owner refuses every device that asks: B's link to A can only come through A's invite.
    a.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return std::nullopt;
    };
    ASSERT_TRUE(joinByCode(a, b));

    ASSERT_TRUE(runUntil([&] { return clientRow(b).has_value(); }));
    EXPECT_EQ(clientRow(b)->name, QStringLiteral("A"));
    ASSERT_EQ(sessionsOn(a), 1);
    const QString token = a.server().sessions().tokens().first();
    EXPECT_EQ(a.server().sessions().find(token)->permission, PeerPermission::read);

    // A lets its link to B go: the session B made through A's invite ends with it.
    const std::optional<ConnectedDevice> bOnA = clientRow(a);
    ASSERT_TRUE(bOnA);
    a.hub->removeClient(bOnA->client.get());
    EXPECT_TRUE(runUntil([&] { return sessionsOn(a) == 0; }));
    drainEvents();
}
