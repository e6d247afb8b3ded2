// Web sockets between two programs' hubs on two hosts, with the real ports and ping period: each
// side is one of these tests, run in its own host by tests/lan/hub_sockets_hosts.sh. Disabled in
// ordinary runs, where there is no second host.

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/lan_hub.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const QString kOwnerHost = QStringLiteral("10.77.0.1");
constexpr int kMessages = 60;

// B: takes sound and notices, checks that the sound came whole and in order.
TEST(HubSocketsLanRole, DISABLED_Owner) {
    ASSERT_FALSE(lanNotes().isEmpty());
    LanHub b(lanNotes(), QStringLiteral("B"), {}, LanHub::Transfers::none);
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit, std::nullopt, false, std::nullopt};
    };
    QList<std::shared_ptr<MessageChannel>> kept;
    QStringList heard;
    int mostRoads = 0;
    b.features->soundTaker()->install([&](QString, PeerSession, std::shared_ptr<MessageChannel> channel) {
        QObject::connect(channel.get(), &MessageChannel::textReceived, [&, raw = channel.get()](const QString& t) {
            heard.append(t);
            if (auto* bonded = dynamic_cast<BondedChannel*>(raw))
                mostRoads = std::max(mostRoads, int(bonded->roads().size()));
        });
        kept.append(std::move(channel));
    });
    b.features->noticesTaker()->install([&](QString, PeerSession, std::shared_ptr<MessageChannel> channel) {
        kept.append(std::move(channel));
    });
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    ASSERT_TRUE(runUntil([&] { return heard.size() >= kMessages; }, 90'000)) << heard.size();
    QStringList expected;
    for (int i = 1; i <= kMessages; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(mostRoads, 2);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(dynamic_cast<BondedChannel*>(kept.first().get()) || dynamic_cast<BondedChannel*>(kept.last().get()));
    leaveNote(QStringLiteral("b-heard"));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-done")).has_value(); }, 30'000));
}

// A: a refused stranger, a notice socket that pings, and sound over two roads, one of them cut.
TEST(HubSocketsLanRole, DISABLED_Visitor) {
    LanHub a(lanNotes(), QStringLiteral("A"), {}, LanHub::Transfers::none);
    await(a.hub->startNearby());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 30'000));
    const std::shared_ptr<SecurePeerClient> client = await(a.pairing->connect(*readNote(QStringLiteral("b-link"))).future());
    ASSERT_TRUE(client);

    // The right address and port, another certificate's pin: refused.
    const auto stranger = SecurePeerClient::nearby(kOwnerHost, QString(64, QLatin1Char('0')), 45678);
    try {
        await(stranger->socket(stranger->road(), QStringLiteral("/notify")));
        ADD_FAILURE() << "a socket opened to an unpinned certificate";
    } catch (const PeerNetworkException& e) {
        EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
    }

    // The notice socket pings every five seconds.
    const std::shared_ptr<MessageChannel> notices = await(client->openNotify());
    auto* pinging = dynamic_cast<WebSocketChannel*>(notices.get());
    ASSERT_TRUE(pinging);
    EXPECT_TRUE(runUntil([&] { return pinging->pongs() >= 1; }, 8'000));

    // A second road to B through a relay on this host, as a cable would be.
    CuttingRelay relay(45678, QHostAddress(kOwnerHost));
    client->useCable(relay.port());
    const std::shared_ptr<MessageChannel> sound = await(client->openAudio());
    auto* bonded = dynamic_cast<BondedChannel*>(sound.get());
    ASSERT_TRUE(bonded);
    ASSERT_TRUE(runUntil([&] { return bonded->roads().size() == 2; }, 10'000));
    int sent = 0;
    const auto sendSome = [&](int count) {
        for (int i = 0; i < count; ++i)
            sound->sendText(QString::number(++sent));
    };
    sendSome(kMessages / 3);
    relay.cutAll();
    sendSome(kMessages / 3);
    // The road comes back: dialled again, or put back as a cable is plugged in again.
    runUntil([&] { return relay.connections() >= 2 && bonded->roads().size() == 2; }, 5'000);
    if (!client->cableRoad())
        client->useCable(relay.port());
    ASSERT_TRUE(runUntil([&] { return bonded->roads().size() == 2; }, 10'000));
    sendSome(kMessages - 2 * (kMessages / 3));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-heard")).has_value(); }, 60'000));
    leaveNote(QStringLiteral("a-done"));
}

} // namespace
