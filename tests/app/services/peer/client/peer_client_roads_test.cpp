// The peer client over its roads: a failed road is replayed on the next, holds keep calls
// waiting, and closing or dropping the client ends what it runs.
#include "tests/app/services/peer/client/peer_client_fixture.h"

#include <gtest/gtest.h>

// Inside the fixture's namespace: its names stay out of the other tests built with these.
namespace parvolan::test::peer_client {
namespace {

TEST_F(PeerClientTest, ARoadFailureIsReplayedOnceOnTheNextRoad) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer, {"roads"});
    int changes = 0;
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, [&] { ++changes; });

    client->useCable(deadPort());
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    EXPECT_TRUE(await(client->json("/list")).value("ok").toBool());
    EXPECT_FALSE(client->cableRoad()); // dropped after it failed
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(peer.seen.size(), 1);

    // Within its rest the failed cable road is not put back; after it, it is.
    m_nowMs += 3000;
    client->useCable(deadPort());
    EXPECT_FALSE(client->cableRoad());
    m_nowMs += 3000;
    client->useCable(deadPort());
    EXPECT_TRUE(client->cableRoad());

    // A second failure passes to the caller.
    client->moveTo(QStringLiteral("127.0.0.1"), deadPort());
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failureOf(client->json("/list")), network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::socket);
}

TEST_F(PeerClientTest, APostToAPeerWithoutOperationIdsIsNeverReplayed) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    client->useCable(deadPort());
    EXPECT_TRUE(isRoadFailure(failureOf(client->json("/mkdir", QJsonObject{{"path", "/A"}}))));
    EXPECT_TRUE(peer.seen.isEmpty());
    EXPECT_TRUE(client->cableRoad()); // not replayed, so the road was not even judged
    // A GET is replayable in any case.
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    EXPECT_TRUE(await(client->json("/list")).value("ok").toBool());
    EXPECT_FALSE(client->cableRoad());
}

TEST_F(PeerClientTest, ASilentConnectionIsARoadFailureWhileASilentDeviceIsATimeOut) {
    // Takes the connection and never starts TLS: the connection is not made.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    SecurePeerClient::Options quick = options();
    quick.connectLimit = 100ms;
    SecurePeerClient stuck(inviteLink(mute.serverPort(), fingerprintOf(identityA())), quick);
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failureOf(stuck.json("/list")), network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::socket);
    EXPECT_TRUE(network->replayable());

    // Connected, but the answer never comes: the time-out is not replayed on another road.
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> never;
    peer.hold = never;
    const std::exception_ptr failure = failureOf(client->json("/list", std::nullopt, {}, 200ms));
    ASSERT_NE(as<PeerNetworkException>(failure, network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::timeout);
    EXPECT_FALSE(isRoadFailure(failure));
    EXPECT_EQ(peer.seen.size(), 1);
    never.complete();
}

TEST_F(PeerClientTest, LongTransfersNeverHoldUpShortCalls) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> slow;
    peer.hold = slow;
    peer.holdPath = QStringLiteral("/file");
    // More transfers than one connection pool keeps per host.
    std::vector<std::unique_ptr<PeerReply>> transfers(8);
    for (auto& transfer : transfers) {
        [](SecurePeerClient& c, std::unique_ptr<PeerReply>& out) -> QCoro::Task<void> {
            PeerRequestOptions options;
            options.transfer = true;
            const QString path = QStringLiteral("/file");
            const QUrl road = c.road();
            out = co_await c.requestVia(road, path, options);
        }(*client, transfer);
    }
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() >= 6; }));
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    std::optional<QJsonObject> listed;
    startJson(*client, QStringLiteral("/list"), listed);
    EXPECT_TRUE(runUntil([&] { return listed.has_value(); }));
    slow.complete();
    ASSERT_TRUE(runUntil([&] { return std::all_of(transfers.begin(), transfers.end(), [](auto& t) { return !!t; }); },
                         10'000));
}

TEST_F(PeerClientTest, ClosingLetsCallsInFlightFinishAndDroppingTheClientEndsThem) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> slow;
    peer.hold = slow;
    std::optional<QJsonObject> finished;
    startJson(*client, QStringLiteral("/list"), finished);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    client->close();
    EXPECT_EQ(messageOf(failureOf(client->json("/list"))), "This connection ended");
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    slow.complete();
    ASSERT_TRUE(runUntil([&] { return finished.has_value(); }));

    // A client dropped while a call waits: the call fails instead of waiting for ever.
    auto dropped = pairedClient(peer);
    toolkit::Completer<void> never;
    peer.hold = never;
    std::exception_ptr failure;
    bool ended = false;
    startListCall(*dropped, failure, ended);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    dropped.reset();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(failure);
    never.complete();
}

TEST_F(PeerClientTest, DroppingTheClientEndsCallsWaitingOnAHoldOrOnPairing) {
    FakePeer peer(identityA());
    // A call that waits on a hold wakes when the client goes, long before the hold's deadline.
    auto held = pairedClient(peer);
    held->holdRoads(45s);
    std::exception_ptr heldFailure;
    bool heldEnded = false;
    startListCall(*held, heldFailure, heldEnded);
    held.reset();
    ASSERT_TRUE(runUntil([&] { return heldEnded; }, 10'000));
    EXPECT_EQ(messageOf(heldFailure), "This connection ended");
    EXPECT_TRUE(peer.seen.isEmpty());

    // Pairing that was under way when the client went: it ends without touching the client.
    auto pairing = std::make_unique<SecurePeerClient>(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    toolkit::Completer<void> never;
    peer.hold = never;
    std::exception_ptr pairFailure;
    bool pairEnded = false;
    [](SecurePeerClient& c, std::exception_ptr& out, bool& done) -> QCoro::Task<void> {
        try {
            const QString name = QStringLiteral("Desk");
            const QString id(32, QLatin1Char('a'));
            co_await c.pair(name, id);
        } catch (...) {
            out = std::current_exception();
        }
        done = true;
    }(*pairing, pairFailure, pairEnded);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    pairing.reset();
    ASSERT_TRUE(runUntil([&] { return pairEnded; }));
    EXPECT_TRUE(pairFailure);
    never.complete();
    drainEvents();
}

TEST_F(PeerClientTest, RoadsKeepTheirOrderAndChangeOnlyWhenTheyReallyChange) {
    SecurePeerClient client(inviteLink(45678, QString(64, 'a')), options());
    int changes = 0;
    QObject::connect(&client, &SecurePeerClient::roadChanges, [&] { ++changes; });
    client.useCable(50000);
    client.useCable(50000);
    client.useDirect(QStringLiteral("192.168.43.1"));
    client.useDirect(QStringLiteral("192.168.43.1"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(client.roads(), (QList<QUrl>{QUrl("https://127.0.0.1:50000/"), QUrl("https://192.168.43.1:45678/"),
                                           QUrl("https://127.0.0.1:45678/")}));
    EXPECT_EQ(client.road(), QUrl("https://127.0.0.1:50000/"));

    EXPECT_FALSE(client.moveTo("127.0.0.1", 45678));
    EXPECT_FALSE(client.moveTo("10.0.0.2", 0));
    EXPECT_FALSE(client.moveTo("10.0.0.2", 70000));
    EXPECT_FALSE(client.moveTo("", 45678));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(client.moveTo("10.0.0.2", 45679));
    EXPECT_EQ(client.base(), QUrl("https://10.0.0.2:45679/"));
    client.useCable(std::nullopt);
    client.useDirect(QString());
    EXPECT_EQ(client.roads(), QList<QUrl>{QUrl("https://10.0.0.2:45679/")});
    EXPECT_EQ(changes, 5);

    client.close();
    client.useCable(50001);
    EXPECT_FALSE(client.moveTo("10.0.0.3", 45678));
    EXPECT_EQ(changes, 5);
}

TEST_F(PeerClientTest, HoldsKeepCallsWaitingUntilReleaseOrTheirDeadline) {
    FakePeer peer(identityA());
    SecurePeerClient client(inviteLink(peer.port(), fingerprintOf(identityA())), options());

    client.holdRoads(45s);
    m_nowMs += 1000;
    client.holdRoads(20s);
    EXPECT_EQ(client.roadHoldUntilMs(), m_nowMs + 20'000);

    std::optional<QJsonObject> answered;
    startJson(client, QStringLiteral("/hello"), answered);
    drainEvents();
    EXPECT_TRUE(peer.seen.isEmpty());
    const int generation = client.roadGeneration();
    client.releaseRoads();
    EXPECT_EQ(client.roadGeneration(), generation + 1);
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));

    // Nobody releases this hold: the call goes once its deadline has passed.
    answered.reset();
    client.holdRoads(50ms);
    startJson(client, QStringLiteral("/hello"), answered);
    drainEvents();
    EXPECT_FALSE(answered);
    m_nowMs += 60;
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }, 10'000));
    EXPECT_FALSE(client.roadsHeld());
}

TEST_F(PeerClientTest, AFailedDirectRoadHoldsTheRoadsWhileTheLinkSettles) {
    SecurePeerClient client(inviteLink(45678, QString(64, 'a')), options());
    client.useDirect(QStringLiteral("192.168.43.1"));
    const QUrl direct = client.road();
    const int generation = client.roadGeneration();
    EXPECT_TRUE(client.rerouted(generation, direct));
    EXPECT_FALSE(client.directRoad());
    EXPECT_TRUE(client.roadsHeld());
    EXPECT_EQ(client.roadHoldUntilMs(), m_nowMs + 20'000);
    // While held, or after the roads moved, every failure may be replayed; the local network
    // road alone is final.
    EXPECT_TRUE(client.rerouted(client.roadGeneration(), client.base()));
    client.releaseRoads();
    EXPECT_TRUE(client.rerouted(generation, client.base()));
    EXPECT_FALSE(client.rerouted(client.roadGeneration(), client.base()));
}

} // namespace
} // namespace parvolan::test::peer_client
