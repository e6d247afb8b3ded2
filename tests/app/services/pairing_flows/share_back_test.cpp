// A device that pairs from the pairing sheet hands the other device a one-time invite to
// connect back and view it: the invite works once the pairing did, and is taken back, with
// what it let in, when the attempt is called off or the device disconnected. The other device
// takes such an invite unless it is its own or a link to that device stands already.

#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_pairer.h"
#include "tests/app/services/hub/hub_test_access.h"
#include "app/services/hub/internal/hub_steps.h"
#include "app/services/peer/server/share_back.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/paired_hubs.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

PeerSession sessionFrom(const QString& name, const QString& address, PeerPermission permission,
                        std::optional<QStringList> scope = std::nullopt) {
    return PeerSession(name, permission, address, std::nullopt, {}, scope, scope);
}

QStringList sessionNames(const SecurePeerService& server) {
    QStringList names;
    for (const QString& token : server.sessions().tokens())
        names.append(server.sessions().find(token)->name);
    names.sort();
    return names;
}

// The client `device` holds of `other`, if any.
std::shared_ptr<SecurePeerClient> clientOf(const Device& device, const Device& other) {
    for (const std::shared_ptr<SecurePeerClient>& client : device.hub->clients())
        if (client->fingerprint().toLower() == other.server().fingerprint().toLower())
            return client;
    return nullptr;
}

class HubShareBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A's owner lets nobody in: B reaches A only through an invite A handed it.
        m_a->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return std::nullopt;
        };
    }
    // B's owner grants whatever A asks, noting whether A offered to be connected back to.
    void bGrants() {
        m_b->hub->hooks().askNearby = [this](std::shared_ptr<PeerRequest> request) -> Task<std::optional<PeerGrant>> {
            m_offeredBack.append(request->offersBack);
            co_return PeerGrant{};
        };
    }
    // A connected to B with an invite back; B holds its client of A once the link back stands.
    std::shared_ptr<SecurePeerClient> linkBothWays() {
        bGrants();
        const auto result = m_a->pairing->connect(m_b->codeLink(), PeerPermission::read);
        if (!await(result.future()))
            return nullptr;
        if (!runUntil([this] { return clientOf(*m_b, *m_a) && m_a->server().sessions().size() == 1; }))
            return nullptr;
        return clientOf(*m_b, *m_a);
    }
    std::shared_ptr<PairingFeature> pairingOnA() const { return m_a->feature<PairingFeature>(); }

    QTemporaryDir m_dir;
    PairedHubs m_hubs{m_dir.path()};
    std::unique_ptr<Device>& m_a = m_hubs.a;
    std::unique_ptr<Device>& m_b = m_hubs.b;
    QList<bool> m_offeredBack;
};

TEST_F(HubShareBackTest, WithdrawingEndsOnlyTheNewWholeDeviceViewsFromThatHost) {
    SecurePeerService& server = m_a->server();
    server.openSession(sessionFrom(QStringLiteral("before"), kHost, PeerPermission::read));
    ShareBack back;
    const std::optional<QString> link = back.offer(server.state(), pairingOnA(), kHost, kHost);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->startsWith(QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=").arg(server.boundPort())));
    const PairingTables& tables = pairingOnA()->tablesForTesting();
    ASSERT_EQ(tables.invites.size(), 1);
    const PeerInvite& invite = *tables.invites.begin().value();
    EXPECT_EQ(invite.address, kHost);
    EXPECT_EQ(invite.grant.permission, PeerPermission::read);
    EXPECT_FALSE(invite.grant.scope);

    server.openSession(sessionFrom(QStringLiteral("new view"), kHost, PeerPermission::read));
    server.openSession(sessionFrom(QStringLiteral("new scoped"), kHost, PeerPermission::read,
                                   QStringList{m_a->folder + QStringLiteral("/files")}));
    server.openSession(sessionFrom(QStringLiteral("new edit"), kHost, PeerPermission::edit));
    server.openSession(sessionFrom(QStringLiteral("other host"), QStringLiteral("127.0.0.2"), PeerPermission::read));
    back.withdraw();

    EXPECT_TRUE(tables.invites.isEmpty());
    EXPECT_EQ(sessionNames(server), (QStringList{QStringLiteral("before"), QStringLiteral("new edit"),
                                                 QStringLiteral("new scoped"), QStringLiteral("other host")}));
    // Withdrawn for good: a late offer issues nothing.
    EXPECT_FALSE(back.offer(server.state(), pairingOnA(), kHost, kHost));
    EXPECT_TRUE(tables.invites.isEmpty());
}

TEST_F(HubShareBackTest, TheDeviceConnectedToConnectsBackToViewAndLosesItOnDisconnect) {
    const std::shared_ptr<SecurePeerClient> back = linkBothWays();
    ASSERT_TRUE(back);
    EXPECT_EQ(m_offeredBack, QList<bool>{true});
    // A's owner was never asked: the invite stood for the owner's choice to pair.
    const PeerSession* view = m_a->server().sessions().find(m_a->server().sessions().tokens().first());
    EXPECT_EQ(view->permission, PeerPermission::read);
    EXPECT_FALSE(view->scope);
    EXPECT_EQ(view->deviceId, m_b->known->selfId());

    // B lists A once, as a device it holds a link to and that holds one to it, under A's name.
    ASSERT_TRUE(runUntil([this] {
        const QList<ConnectedDevice> rows = m_b->hub->devices();
        return rows.size() == 1 && rows.first().client && rows.first().session;
    }));
    EXPECT_EQ(m_b->hub->devices().first().name, QStringLiteral("A"));
    EXPECT_TRUE(m_b->known->byId(m_a->known->selfId())->fp);

    // A disconnects B: B's view of A ends with the link, and B's link back finds itself ended.
    const QList<ConnectedDevice> onA = m_a->hub->devices();
    ASSERT_EQ(onA.size(), 1);
    m_a->hub->disconnect(onA.first());
    EXPECT_TRUE(m_a->server().sessions().isEmpty());
    EXPECT_TRUE(runUntil([this] { return !clientOf(*m_b, *m_a); }));
    // A's goodbye reached B and ended A's session there: B lists A no more.
    EXPECT_TRUE(runUntil([this] { return m_b->server().sessions().isEmpty(); }));
    EXPECT_TRUE(m_b->hub->devices().isEmpty());
}

// The link back can make A know B while A's own pairing with B has not joined the hub yet;
// auto-connect must not start a second pairing with B then (B's owner would be asked again,
// and the second link would replace the first).
TEST_F(HubShareBackTest, AutoConnectStartsNoSecondPairingWithADevicePairingFromHere) {
    toolkit::Completer<std::optional<PeerGrant>> answer;
    int asked = 0;
    m_b->hub->hooks().askNearby = [&asked, answer](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        ++asked;
        std::optional<PeerGrant> grant = co_await answer;
        co_return grant;
    };
    const auto result = m_a->pairing->connect(m_b->codeLink(), PeerPermission::read);
    ASSERT_TRUE(runUntil([&] { return asked == 1; }));
    // While B's owner decides, A hears B and comes to know it.
    const QString bId = m_b->known->selfId().value_or(QString());
    ASSERT_TRUE(runUntil([&] {
        const QList<NearbyPeer> heard = m_a->hub->discovery().peers();
        return std::any_of(heard.begin(), heard.end(), [&](const NearbyPeer& peer) { return peer.id == bId; });
    }));
    KnownDevice b;
    b.id = bId;
    b.name = QStringLiteral("B");
    b.last = QDateTime::currentDateTime();
    await(m_a->known->remember(b));
    m_a->hub->retryAuto();
    EXPECT_FALSE(HubTestAccess::state(*m_a->hub)->autoBusy.contains(bId));

    answer.complete(PeerGrant{});
    ASSERT_TRUE(await(result.future()));
    ASSERT_TRUE(runUntil([this] { return clientOf(*m_b, *m_a) && m_a->server().sessions().size() == 1; }));
    drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_a->hub->clients().size(), 1);
    // Joined, the device is left to the usual rules again.
    EXPECT_FALSE(HubTestAccess::state(*m_a->hub)->pairer->pairingWith(m_b->server().fingerprint().toLower()));
}

// The other side of the same race: while B's owner decides (and chooses to always allow A, so
// B comes to know A), B hears A. B must not pair with A itself: A's owner would be asked about a
// code B never shows. B links back through A's invite once the owner said yes.
TEST_F(HubShareBackTest, TheDeviceAskedStartsNoPairingOfItsOwnWhileTheRequestWaits) {
    int aAsked = 0;
    m_a->hub->hooks().askNearby = [&aAsked](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        ++aAsked;
        co_return std::nullopt;
    };
    toolkit::Completer<std::optional<PeerGrant>> answer;
    int bAsked = 0;
    m_b->hub->hooks().askNearby = [&bAsked, answer](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        ++bAsked;
        std::optional<PeerGrant> grant = co_await answer;
        co_return grant;
    };
    const auto result = m_a->pairing->connect(m_b->codeLink(), PeerPermission::read);
    ASSERT_TRUE(runUntil([&] { return bAsked == 1; }));
    const QString aId = m_a->known->selfId().value_or(QString());
    ASSERT_TRUE(runUntil([&] {
        const QList<NearbyPeer> heard = m_b->hub->discovery().peers();
        return std::any_of(heard.begin(), heard.end(), [&](const NearbyPeer& peer) { return peer.id == aId; });
    }));
    KnownDevice a;
    a.id = aId;
    a.name = QStringLiteral("A");
    a.last = QDateTime::currentDateTime();
    a.fp = m_a->server().fingerprint().toLower();
    await(m_b->known->remember(a));
    m_b->hub->retryAuto();
    drainEvents();
    EXPECT_FALSE(HubTestAccess::state(*m_b->hub)->autoBusy.contains(aId));

    PeerGrant grant;
    grant.always = true;
    answer.complete(grant);
    ASSERT_TRUE(await(result.future()));
    ASSERT_TRUE(runUntil([this] { return clientOf(*m_b, *m_a) && m_a->server().sessions().size() == 1; }));
    drainEvents();
    EXPECT_EQ(aAsked, 0);
    EXPECT_EQ(m_b->hub->clients().size(), 1);
    // Over, the request holds nothing back any more.
    EXPECT_TRUE(runUntil([this] { return HubTestAccess::state(*m_b->hub)->pairingHere.isEmpty(); }));
}

TEST_F(HubShareBackTest, OnlyAConnectionWithShareBackOffersIt) {
    bGrants();
    const auto result = m_a->pairing->connect(m_b->codeLink());
    ASSERT_TRUE(await(result.future()));
    EXPECT_EQ(m_offeredBack, QList<bool>{false});
    EXPECT_TRUE(pairingOnA()->tablesForTesting().invites.isEmpty());
}

TEST_F(HubShareBackTest, AnAbandonedAttemptTakesItsInviteBack) {
    // B's owner refuses: the invite handed with the request goes with the attempt.
    m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return std::nullopt;
    };
    const auto refused = m_a->pairing->connect(m_b->codeLink(), PeerPermission::read);
    EXPECT_ANY_THROW(await(refused.future()));
    EXPECT_TRUE(pairingOnA()->tablesForTesting().invites.isEmpty());

    // The owner has not answered yet when A calls the pairing off.
    toolkit::Completer<std::optional<PeerGrant>> answer;
    m_b->hub->hooks().askNearby = [answer](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        std::optional<PeerGrant> grant = co_await answer;
        co_return grant;
    };
    const auto pending = m_a->pairing->connect(m_b->codeLink(), PeerPermission::read);
    ASSERT_TRUE(runUntil([this] { return pairingOnA()->tablesForTesting().invites.size() == 1; }));
    m_a->pairing->cancelConnect(pending);
    EXPECT_TRUE(pairingOnA()->tablesForTesting().invites.isEmpty());
    answer.complete(PeerGrant{});
    EXPECT_ANY_THROW(await(pending.future()));
    drainEvents();
    EXPECT_TRUE(m_a->server().sessions().isEmpty());
    EXPECT_FALSE(clientOf(*m_b, *m_a));
}

TEST_F(HubShareBackTest, AnInviteOfThisDeviceOrOfADeviceLinkedAlreadyIsNotTaken) {
    const auto own = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                         .arg(m_b->server().boundPort())
                         .arg(m_b->server().fingerprint(), QString(64, QLatin1Char('a')));
    try {
        await(m_b->pairing->connectBack(own, QStringLiteral("B")));
        ADD_FAILURE() << "this device's own invite was taken";
    } catch (const OwnDeviceCode& e) {
        EXPECT_STREQ(e.what(), "That is this computer's own code. Scan the code on the other device.");
    }
    EXPECT_TRUE(m_b->hub->clients().isEmpty());

    const std::shared_ptr<SecurePeerClient> back = linkBothWays();
    ASSERT_TRUE(back);
    // A second invite from A while B's link to it stands: B keeps the one it has and A's
    // invite stays unused.
    const std::optional<QString> again = ShareBack().offer(m_a->server().state(), pairingOnA(), kHost, kHost);
    ASSERT_TRUE(again);
    await(m_b->pairing->connectBack(*again, QStringLiteral("A")));
    drainEvents();
    EXPECT_EQ(m_b->hub->clients(), QList<std::shared_ptr<SecurePeerClient>>{back});
    EXPECT_EQ(pairingOnA()->tablesForTesting().invites.size(), 1);
    EXPECT_EQ(m_a->server().sessions().size(), 1);
}

} // namespace
