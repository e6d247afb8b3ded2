// The web sockets between two devices as the composition root wires them: the rows join every
// server the hub makes, and a socket reaches whoever installed itself as the taker of its kind.

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/notify/notify_feature.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

TEST(HubSockets, ASocketReachesTheHookOfItsKindOnTheOtherDevice) {
    QTemporaryDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, {});
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, {});
    QList<std::shared_ptr<MessageChannel>> taken;
    QStringList heard;
    b.features->noticesTaker()->install([&](QString, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        EXPECT_EQ(session.name, QStringLiteral("A"));
        QObject::connect(channel.get(), &MessageChannel::textReceived, [&heard](const QString& t) { heard.append(t); });
        taken.append(std::move(channel));
    });
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    await(a.hub->startNearby());
    await(b.hub->startNearby());
    ASSERT_TRUE(b.feature<NoticesFeature>());
    const std::shared_ptr<SecurePeerClient> client = await(a.pairing->connect(b.codeLink()).future());
    ASSERT_TRUE(client);

    const std::shared_ptr<MessageChannel> notices = await(client->openNotify());
    ASSERT_TRUE(runUntil([&] { return taken.size() == 1; }));
    notices->sendText(QStringLiteral("a notice"));
    ASSERT_TRUE(runUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard.first(), QStringLiteral("a notice"));
    // Nobody on B takes camera pictures yet: the socket is refused.
    EXPECT_THROW(await(client->openCamera()), PeerNetworkException);
    notices->close();
    EXPECT_TRUE(runUntil([&] { return taken.first()->isClosed(); }));
    taken.clear();
    for (const ConnectedDevice& row : a.hub->devices())
        a.hub->disconnect(row);
}
