// A phone on the cable as the hub sees it: a client made from its cable entry keeps the phone's
// network address for when the cable comes out, a phone that joined over the cable is listed as
// cabled, and a hub that goes lets go of the cable host at once.

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/two_hubs.h"
#include "toolkit/completer.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// The host's end of the cable events: the test says which phones are on the cable.
class CableHost {
public:
    CableHost()
        : m_events(m_messenger.hostEnd(), QStringLiteral("parvolan/cable/events")) {
        m_events.setStreamHandler({[this](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
                                       m_sink = sink;
                                       return std::nullopt;
                                   },
                                   [this](const QVariant&) -> std::optional<toolkit::PlatformError> {
                                       m_sink.reset();
                                       return std::nullopt;
                                   }});
    }
    toolkit::BinaryMessenger* library() { return &m_messenger.libraryEnd(); }
    bool listened() {
        return test::runUntil([this] { return m_sink.has_value(); });
    }
    void up(const test::Device& phone, int port) {
        m_sink->success(QVariantMap{{"type", "up"},
                                    {"fp", phone.server().fingerprint()},
                                    {"id", phone.known->selfId().value_or(QString())},
                                    {"name", phone.name},
                                    {"port", port}});
    }
    void down(const test::Device& phone) {
        m_sink->success(QVariantMap{{"type", "down"}, {"fp", phone.server().fingerprint()}});
    }

private:
    toolkit::Messenger m_messenger;
    toolkit::EventChannel m_events;
    std::optional<toolkit::EventSink> m_sink;
};

std::optional<ConnectedDevice> rowNamed(const test::Device& device, const QString& name) {
    for (const ConnectedDevice& row : device.hub->devices())
        if (row.name == name)
            return row;
    return std::nullopt;
}

// A computer whose host tells it of phones on the cable, and the beacon ports of it and the phone.
class HubCablesTest : public ::testing::Test {
protected:
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/cables-XXXXXX")};
    CableHost host;
    const quint16 pa = test::freeUdpPort();
    const quint16 pb = test::freeUdpPort();
    test::Device computer{dir.path() + QStringLiteral("/A"), QStringLiteral("Computer"), pa, pb,
                          [this](test::DeviceOptions& options) {
                              test::quickLinkWaits(options);
                              options.cableMessenger = host.library();
                          }};
};

TEST_F(HubCablesTest, AClientMadeFromTheCableEntryKeepsThePhonesNetworkAddressForWhenTheCableComesOut) {
    auto phone = test::grantingDevice(dir.path() + QStringLiteral("/B"), QStringLiteral("Phone"), pb, pa);
    test::await(computer.hub->startNearby());
    test::await(phone->hub->startNearby());
    ASSERT_TRUE(host.listened());
    const int networkPort = phone->server().boundPort();
    // The cable's loopback port: another way to the same server.
    test::CuttingRelay cable{quint16(networkPort)};
    host.up(*phone, cable.port());

    NearbyTarget target{phone->name, QStringLiteral("127.0.0.1"), phone->server().fingerprint(), cable.port(),
                        phone->known->selfId().value_or(QString())};
    const std::shared_ptr<SecurePeerClient> client = test::await(computer.pairing->connectNearby(target).result.future());
    ASSERT_TRUE(client);
    const auto cablePort = [&] { return client->cableRoad() ? client->cableRoad()->port() : -1; };
    ASSERT_EQ(cablePort(), cable.port());

    // Heard on the network, the phone's address there becomes the client's; the cable stays its road.
    ASSERT_TRUE(test::runUntil([&] { return client->base().port() == networkPort; }, 10'000))
        << client->base().toString().toStdString();
    EXPECT_EQ(cablePort(), cable.port());
    const QString id = phone->known->selfId().value_or(QString());
    ASSERT_TRUE(test::runUntil([&] {
        const std::optional<KnownDevice> known = computer.known->byId(id);
        return known && known->port == networkPort;
    }));

    // The cable comes out: the phone stays connected over the network.
    host.down(*phone);
    cable.cutAll();
    ASSERT_TRUE(test::runUntil([&] { return !client->cableRoad(); }));
    EXPECT_FALSE(test::await(client->json(QStringLiteral("/storage"))).isEmpty());
    const std::optional<ConnectedDevice> row = rowNamed(computer, phone->name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->health, PeerHealth::online);
    EXPECT_FALSE(row->cabled);
    EXPECT_EQ(computer.known->byId(id)->port, std::optional<int>(networkPort));
}

TEST_F(HubCablesTest, APhoneThatJoinedOverTheCableIsListedAsCabled) {
    test::Device phone(dir.path() + QStringLiteral("/B"), QStringLiteral("Phone"), pb, pa, nullptr);
    ASSERT_TRUE(test::joinByCode(phone, computer));
    ASSERT_TRUE(host.listened());
    ASSERT_TRUE(rowNamed(computer, phone.name));
    EXPECT_FALSE(rowNamed(computer, phone.name)->cabled);

    host.up(phone, 40'000);
    ASSERT_TRUE(test::runUntil([&] { return rowNamed(computer, phone.name)->cabled; }));
    host.down(phone);
    ASSERT_TRUE(test::runUntil([&] { return !rowNamed(computer, phone.name)->cabled; }));
}

} // namespace

namespace {

// The owner's answer, given once the test says so.
Task<std::optional<PeerGrant>> answerWhenTold(toolkit::Completer<std::optional<PeerGrant>> told) {
    co_return co_await told;
}

} // namespace

// A hub's work can outlive the hub (here it waits for its owner's answer to a device that asked
// in), while the cable messenger its owner lent it is only sure to live as long as the hub: going,
// the hub tells the host at once that it stops listening, and the messenger may go before that
// work ends, which then finds no messenger to speak to.
TEST(HubCablesHostTest, AHubThatGoesLetsGoOfTheCableHostWhileItsWorkStillRuns) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/cables-XXXXXX"));
    auto messenger = std::make_unique<toolkit::Messenger>();
    int listening = 0;
    int cancelled = 0;
    toolkit::EventChannel events(messenger->hostEnd(), QStringLiteral("parvolan/cable/events"));
    events.setStreamHandler({[&](const QVariant&, toolkit::EventSink) -> std::optional<toolkit::PlatformError> {
                                 ++listening;
                                 return std::nullopt;
                             },
                             [&](const QVariant&) -> std::optional<toolkit::PlatformError> {
                                 ++cancelled;
                                 return std::nullopt;
                             }});
    const quint16 pa = test::freeUdpPort();
    const quint16 pb = test::freeUdpPort();
    test::Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
    auto b = std::make_unique<test::Device>(
        dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa,
        [&](test::DeviceOptions& tuned) { tuned.cableMessenger = &messenger->libraryEnd(); });
    test::await(a.hub->startNearby());
    test::await(b->hub->startNearby());
    ASSERT_TRUE(test::runUntil([&] { return listening == 1; }));
    toolkit::Completer<std::optional<PeerGrant>> answer;
    bool asked = false;
    b->hub->hooks().askNearby = [answer, &asked](std::shared_ptr<PeerRequest>) {
        asked = true;
        return answerWhenTold(answer);
    };
    const toolkit::Completer<std::shared_ptr<SecurePeerClient>> joining = a.pairing->connect(b->codeLink());
    ASSERT_TRUE(test::runUntil([&] { return asked; }));

    b.reset();
    EXPECT_TRUE(test::runUntil([&] { return cancelled == 1; }));
    messenger.reset();
    // The waiting work ends now, and the hub's last state goes with it.
    answer.complete(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(listening, 1);
}
