// A feature joins the hub by registration alone: its route answers, its word is announced only
// by the device that registered it, and the hub tells it how its links end.

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// What a tiny feature was told.
struct Told {
    QStringList revoked;
    QStringList ended;
    QStringList gone;
    int exits = 0;
};

// One route and one word (none without a word), and a note of every link event.
class TinyFeature : public PeerFeature {
public:
    TinyFeature(SecurePeerService& server, QString word, std::shared_ptr<Told> told)
        : m_server(server.state())
        , m_word(std::move(word))
        , m_told(std::move(told)) {}

    QList<PeerRouteRow> routes() override {
        if (m_word.isEmpty())
            return {};
        PeerRouteRule rule;
        rule.method = "GET";
        rule.path = QStringLiteral("/tiny");
        rule.feature = m_word;
        const std::weak_ptr<PeerServerState> server = m_server;
        return {{rule, [server](PeerCall call) { return answer(server.lock(), call); }}};
    }
    QStringList words() const override { return m_word.isEmpty() ? QStringList() : QStringList{m_word}; }
    void accessRevoked(const QString& token) override { m_told->revoked.append(token); }
    void sessionEnded(const QString& token) override { m_told->ended.append(token); }
    void linkGone(const QString& deviceId) override { m_told->gone.append(deviceId); }
    Task<void> exit() override {
        ++m_told->exits;
        co_return;
    }

private:
    static Task<void> answer(std::shared_ptr<PeerServerState> server, PeerCall call) {
        const QJsonObject body{{QStringLiteral("tiny"), true}};
        co_await server->json(call, 200, body);
    }

    std::weak_ptr<PeerServerState> m_server;
    QString m_word;
    std::shared_ptr<Told> m_told;
};

void registerTiny(DeviceHub& hub, QString word, std::shared_ptr<Told> told) {
    hub.addFeatures([word, told](SecurePeerService& server, std::shared_ptr<PeerLinks>) {
        return QList<std::shared_ptr<PeerFeature>>{std::make_shared<TinyFeature>(server, word, told)};
    });
}

QStringList heardWords(const Device& listener, const Device& other) {
    const std::optional<QString> id = other.known->selfId();
    for (const NearbyPeer& peer : listener.hub->discovery().peers())
        if (id && peer.id == *id)
            return peer.features;
    return {QStringLiteral("(not heard)")};
}

} // namespace

TEST(HubFeatures, ATinyFeatureJoinsByRegistrationAloneAndHearsItsLinksEnd) {
    QTemporaryDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, {});
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, {});
    // B registers the word and its route; A only listens to its links.
    const auto toldA = std::make_shared<Told>();
    const auto toldB = std::make_shared<Told>();
    registerTiny(*a.hub, QString(), toldA);
    registerTiny(*b.hub, QStringLiteral("tiny"), toldB);
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    await(a.hub->startNearby());
    await(b.hub->startNearby());

    // Announced by B's beacon and pairing answer, never by A's.
    ASSERT_TRUE(runUntil([&] { return heardWords(a, b).contains(QStringLiteral("tiny")); }))
        << heardWords(a, b).join(',').toStdString();
    ASSERT_TRUE(runUntil([&] { return !heardWords(b, a).contains(QStringLiteral("(not heard)")); }));
    EXPECT_FALSE(heardWords(b, a).contains(QStringLiteral("tiny")));
    const std::shared_ptr<SecurePeerClient> client = await(a.pairing->connect(b.codeLink()).future());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->peerFeatures().contains(QStringLiteral("tiny")));
    EXPECT_TRUE(await(client->json(QStringLiteral("/tiny"))).value(QStringLiteral("tiny")).toBool());
    ASSERT_TRUE(runUntil([&] { return b.hub->devices().size() == 1; }));
    const QStringList tokens = b.server().sessions().tokens();
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_FALSE(b.server().sessions().find(tokens.first())->features.contains(QStringLiteral("tiny")));

    // B leaves: its feature's last step runs, then the owner's revocation and the session's end
    // reach it. A's link to B goes, whether A lets it go or it went on hearing B's refusal.
    await(b.hub->leaveAll(0ms));
    EXPECT_EQ(toldB->exits, 1);
    EXPECT_EQ(toldB->revoked, tokens);
    EXPECT_EQ(toldB->ended, tokens);
    for (const ConnectedDevice& row : a.hub->devices())
        a.hub->disconnect(row);
    EXPECT_EQ(toldA->gone, QStringList{b.known->selfId().value_or(QString())});
    EXPECT_TRUE(toldA->revoked.isEmpty());
}

// Events a connected device queues reach the taker registered for their kind, with the client
// they came through and the device's shown name; kinds nobody took are ignored.
TEST(HubFeatures, PolledEventsReachTheTakerOfTheirKindAndOthersAreIgnored) {
    QTemporaryDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, {});
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, {});
    QList<PolledEvent> taken;
    a.hub->takeEvents(QStringLiteral("tiny"), [&taken](const PolledEvent& event) { taken.append(event); });
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    await(a.hub->startNearby());
    await(b.hub->startNearby());
    const std::shared_ptr<SecurePeerClient> client = await(a.pairing->connect(b.codeLink()).future());
    ASSERT_TRUE(client);
    ASSERT_TRUE(runUntil([&] { return b.server().sessions().tokens().size() == 1; }));
    const QString token = b.server().sessions().tokens().first();

    std::shared_ptr<ViewerEventsFeature> events;
    for (const std::shared_ptr<PeerFeature>& feature : b.server().state()->features())
        if (auto viewer = std::dynamic_pointer_cast<ViewerEventsFeature>(feature))
            events = viewer;
    ASSERT_TRUE(events);
    ASSERT_TRUE(events->queue(token, QJsonObject{{QStringLiteral("kind"), QStringLiteral("unheard")}}));
    ASSERT_TRUE(events->queue(token, QJsonObject{{QStringLiteral("kind"), 5}}));
    ASSERT_TRUE(events->queue(token, QJsonObject{{QStringLiteral("path"), QStringLiteral("/a.pdf")}}));
    ASSERT_TRUE(events->queue(token, QJsonObject{{QStringLiteral("kind"), QStringLiteral("tiny")},
                                                 {QStringLiteral("n"), 1}}));
    ASSERT_TRUE(runUntil([&] { return !taken.isEmpty(); }));
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().event.value(QStringLiteral("n")).toInt(), 1);
    EXPECT_EQ(taken.first().client, client);
    EXPECT_EQ(taken.first().name, a.hub->nameOf(client.get()).value_or(QString()));
    // The whole queue went with that poll; the events nobody takes cost the link nothing.
    EXPECT_TRUE(events->waiting(token).isEmpty());
    EXPECT_EQ(a.hub->healthOf(client.get()), PeerHealth::online);
}
