// Two devices on two hosts of one network segment: each side is one of these tests, run in its
// own host by tests/lan/two_hosts.sh. They are disabled in ordinary runs, where there is no
// second host to find.

#include "app/core/store/settings_store.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

const QString kOwnerId = QString(32, QLatin1Char('a'));
const QString kVisitorId = QString(32, QLatin1Char('b'));

// Where the two sides leave what the script compares.
QString exchangeFolder() {
    return QString::fromLocal8Bit(qgetenv("PARVOLAN_LAN_DIR"));
}

void leaveNote(const QString& name, const QString& text) {
    QFile file(exchangeFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

std::optional<NearbyPeer> heard(const PeerDiscovery& discovery, const QString& id) {
    for (const NearbyPeer& peer : discovery.peers()) {
        if (peer.id == id)
            return peer;
    }
    return std::nullopt;
}

// Waits for the other device's beacon; answers how long that took.
qint64 waitToHear(const PeerDiscovery& discovery, const QString& id) {
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(runUntil([&] { return heard(discovery, id).has_value(); }, 15'000)) << "never heard " << id.toStdString();
    return waited.elapsed();
}

// The device that is found: its server pairs nearby, its owner (this test) says yes.
TEST(PeerLanRole, DISABLED_Owner) {
    ASSERT_FALSE(exchangeFolder().isEmpty());
    QTemporaryDir storage;
    ASSERT_TRUE(writePeerIdentity(storage.filePath(QStringLiteral("secure-peer"))));
    SettingsStore settings(storage.filePath(QStringLiteral("settings.json")));
    KnownDevices known(settings);
    SecurePeerService server(storage.filePath(QStringLiteral("secure-peer")), storage.path(), kOwnerId, known,
                             nullptr);
    QString askedWith;
    PairingDeps deps;
    deps.nearbyVisible = [] { return true; };
    deps.askPairing = [&askedWith](std::shared_ptr<PeerRequest> request) -> QCoro::Task<std::optional<PeerGrant>> {
        askedWith = request->code.value_or(QString());
        co_return PeerGrant{};
    };
    const auto pairing = PairingFeature::joining(server, std::move(deps));
    PeerRouteRule listing;
    listing.method = "GET";
    listing.path = QStringLiteral("/list");
    // Seen from the call, not from the list of sessions: a quick visitor's session may begin and
    // end between two looks at that list.
    QString calledBy;
    server.installRoute(listing, [&server, &calledBy](PeerCall call) -> QCoro::Task<void> {
        calledBy = call.session().name;
        const QJsonObject hello{{QStringLiteral("hello"), QStringLiteral("owner")}};
        co_await server.json(call, 200, hello);
    });
    await(server.start());

    PeerDiscovery discovery;
    discovery.start(PeerBeacon::ofThisDevice(kOwnerId, QStringLiteral("Owner"), server.fingerprint(),
                                             server.boundPort(), server.state()->words().list()),
                    kOwnerId);
    const qint64 waited = waitToHear(discovery, kVisitorId);
    std::cout << "owner heard the visitor after " << waited << " ms" << std::endl;

    // The visitor pairs, makes one call and says goodbye, then its beacon says goodbye too.
    EXPECT_TRUE(runUntil([&] { return !calledBy.isEmpty(); }, 30'000));
    EXPECT_EQ(calledBy, "Visitor");
    EXPECT_TRUE(runUntil([&] { return server.sessions().isEmpty(); }, 30'000));
    EXPECT_TRUE(runUntil([&] { return !heard(discovery, kVisitorId); }, 5'000));
    leaveNote(QStringLiteral("owner-sas"), askedWith);
    discovery.stop();
    await(server.dispose());
}

// The device that finds the owner by its beacon and pairs with it nearby.
TEST(PeerLanRole, DISABLED_Visitor) {
    ASSERT_FALSE(exchangeFolder().isEmpty());
    PeerDiscovery discovery;
    discovery.start(PeerBeacon::ofThisDevice(kVisitorId, QStringLiteral("Visitor"), QString(64, QLatin1Char('c')),
                                             SecurePeerService::kDefaultPort, {}),
                    kVisitorId);
    const qint64 waited = waitToHear(discovery, kOwnerId);
    std::cout << "visitor heard the owner after " << waited << " ms" << std::endl;
    const std::optional<NearbyPeer> owner = heard(discovery, kOwnerId);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, "Owner");
    EXPECT_EQ(owner->platform, QStringLiteral("linux"));
    EXPECT_EQ(owner->features, PeerServerState::kOwnWords);
    EXPECT_FALSE(owner->cabled);

    const auto client = SecurePeerClient::nearby(owner->address, owner->fingerprint, owner->port);
    const QString sas = await(client->exchange());
    await(client->pair(QStringLiteral("Visitor"), kVisitorId));
    EXPECT_EQ(client->peerId(), kOwnerId);
    EXPECT_EQ(await(client->json(QStringLiteral("/list"))).value("hello").toString(), "owner");
    leaveNote(QStringLiteral("visitor-sas"), sas);
    await(client->leave());
    discovery.stop();
}

} // namespace
