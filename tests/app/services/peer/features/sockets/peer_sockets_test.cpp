/*
 * Tests the sockets a paired device opens for sound, camera, screen and notices. The server hands
 * each new channel, with its token and session, to the hook of its kind; the fixture's hooks keep
 * it in `m_handed`, so a test holds both ends. Sound can be bonded, with several sockets acting as
 * one channel, and a relay that can be cut puts that under strain. The server can also queue
 * events that ask a device to dial back. Both ends work through the event loop, so most results
 * are waited for with `runUntil`.
 */
#include "app/services/peer/features/sockets/peer_sockets_feature.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/peer_server_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// What a hook was given for one channel. The shared pointer keeps the server's end alive while the
// entry is in the list.
struct Handed {
    QString token;
    PeerSession session;
    std::shared_ptr<MessageChannel> channel;
};

class PeerSocketsTest : public PeerServerTest {
protected:
    void SetUp() override {
        PeerServerTest::SetUp();
        SecurePeerOptions options = loopbackOptions();
        makeServer(options, false);
        // Made first, because the sockets feature is built with it and queues its dial-backs
        // there.
        m_events = ViewerEventsFeature::joining(*m_service);
        PeerSocketsOptions sockets;
        sockets.pingPeriod = 40ms;
        m_sockets = std::make_shared<PeerSocketsFeature>(m_service->state(), m_events, m_hooks, sockets);
        m_service->registerFeature(m_sockets);
        await(m_service->start());
        // The feature shares `m_hooks`, so hooks filled in or emptied after the start still take
        // effect. The four kinds get the same recorder.
        for (PeerSocketHooks::Hook* hook : {&m_hooks->sound, &m_hooks->camera, &m_hooks->screen, &m_hooks->notify}) {
            *hook = [this](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
                m_handed.append({std::move(token), std::move(session), std::move(channel)});
            };
        }
    }

    // A paired device that announces `words`, its sockets pinging every 40 ms.
    std::shared_ptr<SecurePeerClient> device(QStringList words, std::optional<quint16> cable = std::nullopt) {
        m_grant = PeerGrant{PeerPermission::edit, std::nullopt, false, std::nullopt};
        // The port fills %1 first; the two strings then fill %2 and %3 in a single pass, so a
        // percent sign in the first could not be mistaken for a marker.
        const QString link = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                                 .arg(m_service->boundPort())
                                 .arg(m_service->fingerprint(), m_service->code());
        const auto announced = std::make_shared<PeerWords>();
        announced->declare(nullptr, words);
        SecurePeerClient::Options options;
        options.words = announced;
        options.socketPing = 40ms;
        options.audioRoadsPeriod = 100ms;
        options.connectLimit = 5s;
        auto client = std::make_shared<SecurePeerClient>(link, options);
        await(client->pair(QStringLiteral("Phone"), SecurePeerClient::newId()));
        // Added only after pairing, so pairing runs over the direct address and a relay used as
        // the cable sees later connections only.
        if (cable)
            client->useCable(int(*cable));
        return client;
    }

    std::shared_ptr<PeerSocketHooks> m_hooks = std::make_shared<PeerSocketHooks>();
    std::shared_ptr<ViewerEventsFeature> m_events;
    std::shared_ptr<PeerSocketsFeature> m_sockets;
    QList<Handed> m_handed;
};

// Collects the texts that arrive from now on, so call it before the other end sends. The list is
// deleted together with the channel: don't read it once the channel's last reference is gone.
template <typename Channel> QStringList* textsOf(Channel& channel) {
    auto* got = new QStringList;
    QObject::connect(&channel, &MessageChannel::textReceived, &channel, [got](const QString& t) { got->append(t); });
    QObject::connect(&channel, &QObject::destroyed, [got] { delete got; });
    return got;
}

} // namespace

// Each kind of socket reaches the hook of its kind with the caller's session; messages go both
// ways and both ends keep pinging.
TEST_F(PeerSocketsTest, OpensEachKindOfSocketToItsHook) {
    const auto client = device({QStringLiteral("inbox")});
    struct Case {
        const char* path;
        std::function<QCoro::Task<std::shared_ptr<MessageChannel>>()> open;
    };
    const Case cases[] = {
        {"/audio", [&] { return client->openAudio(); }},
        {"/camera", [&] { return client->openCamera(); }},
        {"/screen", [&] { return client->openScreen(); }},
        {"/notify", [&] { return client->openNotify(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Lets go of the previous row's server end, so index 0 below is this row's channel.
        m_handed.clear();
        const std::shared_ptr<MessageChannel> mine = await(c.open());
        // The client's open may finish before the server's hook has run, so the hand-over is
        // waited for.
        ASSERT_TRUE(runUntil([&] { return m_handed.size() == 1; }));
        EXPECT_EQ(m_handed[0].token, client->token());
        EXPECT_EQ(m_handed[0].session.name, QStringLiteral("Phone"));
        const std::shared_ptr<MessageChannel> theirs = m_handed[0].channel;
        // Both listeners are attached before anything is sent; a text that came earlier would not
        // be recorded.
        const QStringList* heard = textsOf(*theirs);
        const QStringList* answered = textsOf(*mine);
        EXPECT_TRUE(mine->sendText(QStringLiteral("hello")));
        ASSERT_TRUE(runUntil([&] { return heard->size() == 1; }));
        EXPECT_EQ(heard->first(), QStringLiteral("hello"));
        theirs->sendText(QStringLiteral("back"));
        ASSERT_TRUE(runUntil([&] { return answered->size() == 1; }));
        // Sound is a BondedChannel here, so the cast to WebSocketChannel further down does not
        // apply; this branch does its own closing check and moves on.
        if (QLatin1String(c.path) == QLatin1String("/audio")) {
            // This server takes several roads, so sound is bonded on both ends.
            EXPECT_TRUE(dynamic_cast<BondedChannel*>(mine.get()) && dynamic_cast<BondedChannel*>(theirs.get()));
            mine->close();
            EXPECT_TRUE(runUntil([&] { return theirs->isClosed(); }));
            continue;
        }
        // Both ends ping on their period; their answers show the other end is there.
        auto* mineSocket = dynamic_cast<WebSocketChannel*>(mine.get());
        auto* theirSocket = dynamic_cast<WebSocketChannel*>(theirs.get());
        ASSERT_TRUE(mineSocket && theirSocket);
        // Two pongs rather than one, to show that the pings repeat.
        EXPECT_TRUE(runUntil([&] { return mineSocket->pongs() >= 2 && theirSocket->pongs() >= 2; }));
        mine->close();
        EXPECT_TRUE(runUntil([&] { return theirs->isClosed(); }));
    }
}

// A kind nobody takes here is refused with its sentence; the path without an upgrade is no
// route at all; and no socket opens without a session.
TEST_F(PeerSocketsTest, RefusesAKindWithoutAHookAndACallerWithoutASession) {
    // Emptied after the start, which works because the hooks are shared. The screen hook stays, so
    // the two /screen rows are refused for other reasons than a missing hook.
    m_hooks->camera = nullptr;
    m_hooks->notify = nullptr;
    // The headers of a WebSocket handshake written by hand. The added `close` asks the server to
    // end the connection after its answer.
    const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade, close\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n";
    const auto client = device({});
    const QByteArray bearer = "authorization: Bearer " + client->token().toLatin1() + "\r\n";
    struct Case {
        QByteArray request;
        int status;
        QString error;
    };
    const Case cases[] = {
        {"GET /camera HTTP/1.1\r\nHost: x\r\n" + bearer + upgrade + "\r\n", 404, QStringLiteral("No camera here")},
        {"GET /notify HTTP/1.1\r\nHost: x\r\n" + bearer + upgrade + "\r\n", 404, QStringLiteral("No notices here")},
        {"GET /screen HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + bearer + "\r\n", 404,
         QStringLiteral("Unknown operation")},
        {"GET /screen HTTP/1.1\r\nHost: x\r\n" + upgrade + "\r\n", 403, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        PeerRequestInFlight request(m_service->boundPort(), m_service->fingerprint(), c.request);
        const PeerAnswer answer = request.answer();
        EXPECT_EQ(answer.status, c.status);
        // An empty sentence means it is not compared: the row without a session fixes only the
        // status.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(answer.error(), c.error);
        }
    }
    // The same refusal through the client, which reports it as a network failure instead of
    // returning a channel.
    EXPECT_THROW(await(client->openCamera()), PeerNetworkException);
    EXPECT_TRUE(m_handed.isEmpty());
}

// The socket trusts the pinned certificate only: a device that shows another is refused before
// anything is sent.
TEST_F(PeerSocketsTest, RefusesADeviceThatShowsAnotherCertificate) {
    const QString wrong(64, QLatin1Char('0'));
    const auto stranger = SecurePeerClient::nearby(QStringLiteral("127.0.0.1"), wrong, m_service->boundPort());
    try {
        await(stranger->socket(stranger->road(), QStringLiteral("/screen")));
        ADD_FAILURE() << "a socket opened to an unpinned certificate";
    } catch (const PeerNetworkException& e) {
        // A server that cannot be reached would throw this type too, so the kind has to show that
        // the certificate check failed.
        EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
    }
    EXPECT_TRUE(m_handed.isEmpty());
}

// Sound over two roads is one bonded channel on both ends: messages keep their order and none
// is lost or doubled while one road is cut, and the road is dialled again.
TEST_F(PeerSocketsTest, BondedSoundKeepsItsOrderAcrossACutRoad) {
    // Stands between client and server as the cable road, so cutting it ends one road while the
    // direct one carries on.
    CuttingRelay relay(m_service->boundPort());
    const auto client = device({QStringLiteral("audio")}, relay.port());
    ASSERT_EQ(client->roads().size(), 2);
    // Sound is bonded only with a server that takes several roads, so a failure here points to the
    // announced words and not to the channel.
    ASSERT_TRUE(client->peerFeatures().contains(QStringLiteral("roads")));
    const std::shared_ptr<MessageChannel> mine = await(client->openAudio());
    auto* bonded = dynamic_cast<BondedChannel*>(mine.get());
    ASSERT_TRUE(bonded);
    // The call can return before the second socket has joined. Cutting the relay with only one
    // road up would not test the switch. Two sockets make a single hand-over, since both belong to
    // one bond.
    ASSERT_TRUE(runUntil([&] { return m_handed.size() == 1 && bonded->roads().size() == 2; }));
    auto* theirs = dynamic_cast<BondedChannel*>(m_handed[0].channel.get());
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(runUntil([&] { return theirs->roads().size() == 2; }));
    EXPECT_EQ(m_sockets->bonds(), 1);
    const QStringList* heard = textsOf(*theirs);

    int sent = 0;
    const auto sendSome = [&](int count) {
        for (int i = 0; i < count; ++i)
            mine->sendText(QString::number(++sent));
    };
    // Numbers 1 to 20 go out just before the cut and 21 to 40 right after it, so some may still be
    // under way on the road that is lost.
    sendSome(20);
    relay.cutAll();
    sendSome(20);
    ASSERT_TRUE(runUntil([&] { return heard->size() == 40; }));
    // The cut road comes back on its own.
    ASSERT_TRUE(runUntil([&] { return relay.connections() >= 2 && bonded->roads().size() == 2 && theirs->roads().size() == 2; }));
    // Numbers 41 to 60 go out with both roads up again, so the restored road has to fit into the
    // same order.
    sendSome(20);
    ASSERT_TRUE(runUntil([&] { return heard->size() == 60; }));
    // The wait above ends as soon as 60 texts are there; this gives a late duplicate the chance to
    // arrive and spoil the comparison.
    drainEvents();
    QStringList expected;
    for (int i = 1; i <= 60; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(*heard, expected);
    // The redialled socket joined the existing channel; a new channel would have been a second
    // hand-over.
    EXPECT_EQ(m_handed.size(), 1);

    // Unplugging the cable takes its socket out of the channel; plugging it in dials it again.
    client->useCable(std::nullopt);
    EXPECT_TRUE(runUntil([&] { return bonded->roads().size() == 1 && theirs->roads().size() == 1; }));
    client->useCable(relay.port());
    EXPECT_TRUE(runUntil([&] { return bonded->roads().size() == 2 && theirs->roads().size() == 2; }));
    // Closing one end closes the other, and the server then forgets the bond.
    mine->close();
    EXPECT_TRUE(runUntil([&] { return theirs->isClosed() && m_sockets->bonds() == 0; }));
}

// The owner may drop a client while its bonded sound runs: the channel ends on both sides and
// nothing of the client is touched afterwards.
TEST_F(PeerSocketsTest, DroppingTheClientEndsItsBondedSound) {
    CuttingRelay relay(m_service->boundPort());
    auto client = device({QStringLiteral("audio")}, relay.port());
    const std::shared_ptr<MessageChannel> mine = await(client->openAudio());
    ASSERT_TRUE(runUntil([&] {
        return m_handed.size() == 1 && static_cast<BondedChannel*>(mine.get())->roads().size() == 2 &&
               static_cast<BondedChannel*>(m_handed[0].channel.get())->roads().size() == 2;
    }));
    // The test still holds `mine`, so the channel must be closed by the client's end and not by
    // its own destruction. This side reads as closed at once, while the server's side hears of it
    // later and is waited for.
    client.reset();
    EXPECT_TRUE(mine->isClosed());
    EXPECT_TRUE(runUntil([&] { return m_handed[0].channel->isClosed() && m_sockets->bonds() == 0; }));
    // Runs what is still queued, so that a callback reaching for the destroyed client could show
    // itself.
    drainEvents();
}

// A device without roads gets one plain socket; a bond is per session, and a bond id that is not
// one is no bond.
TEST_F(PeerSocketsTest, BondsBelongToTheirSession) {
    const auto first = device({});
    const auto second = device({});
    const QString bond = SecurePeerClient::newId();
    // Both sessions use the same id on purpose. The first two sockets share a session and so a
    // bond; the third has the same id under another session and gets its own.
    const auto a = await(first->audioSocket(first->road(), bond));
    const auto b = await(first->audioSocket(first->road(), bond));
    const auto c = await(second->audioSocket(second->road(), bond));
    // Fifteen letters do not pass as a bond id, so this socket is handed over as a plain one.
    const auto d = await(second->audioSocket(second->road(), QString(15, QLatin1Char('a'))));
    // Four sockets give three hand-overs: the first session's bond with two roads, the second
    // session's bond, and the plain socket. Two of the three are bonds.
    ASSERT_TRUE(runUntil([&] { return m_handed.size() == 3; }));
    EXPECT_EQ(m_sockets->bonds(), 2);
    EXPECT_TRUE(dynamic_cast<BondedChannel*>(m_handed[0].channel.get()));
    EXPECT_TRUE(runUntil([&] { return dynamic_cast<BondedChannel*>(m_handed[0].channel.get())->roads().size() == 2; }));
    EXPECT_TRUE(dynamic_cast<WebSocketChannel*>(m_handed[2].channel.get()));
    // The session's end takes its streams with it.
    m_service->revoke(first->token());
    // The count falls from 2 to 1: the revoked session's bond goes, while the one with the same id
    // in the other session stays open.
    EXPECT_TRUE(runUntil([&] { return a->isClosed() && b->isClosed() && m_sockets->bonds() == 1; }));
    EXPECT_FALSE(c->isClosed());
}

// A dial-back asks the device to open a socket of one kind. It is refused when the device did not
// announce that kind or the token is unknown, succeeds without a second entry when one is already
// waiting, and is refused when four events wait.
TEST_F(PeerSocketsTest, QueuesADialBackOncePerKindAndNoMoreThanFour) {
    const auto client = device({QStringLiteral("camera"), QStringLiteral("screen")});
    const QString token = client->token();
    EXPECT_TRUE(m_sockets->queueCameraDial(token));
    EXPECT_TRUE(m_sockets->queueCameraDial(token));
    EXPECT_EQ(m_events->waiting(token).size(), 1);
    EXPECT_FALSE(m_sockets->queueAudioDial(token)) << "the device has no sound";
    EXPECT_FALSE(m_sockets->queueCameraDial(QStringLiteral("nobody")));
    // Events of other kinds take up the same four places: camera, offer, file and then screen fill
    // them.
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("offer")}}));
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("file")}}));
    EXPECT_TRUE(m_sockets->queueScreenDial(token));
    EXPECT_EQ(m_events->waiting(token).size(), 4);
    // The queue is full, yet this succeeds, because a screen dial is already waiting and nothing
    // has to be added.
    EXPECT_TRUE(m_sockets->queueScreenDial(token));
    // Swaps the waiting screen dial for another event. Four still wait, but none of them is a
    // screen, so the next request would need a fifth place.
    m_events->withdraw(token, {{QStringLiteral("kind"), QStringLiteral("screen")}});
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("more")}}));
    EXPECT_FALSE(m_sockets->queueScreenDial(token));
    // Once the server has stopped even the camera dial is refused, although the same call
    // succeeded before.
    await(m_service->stop());
    EXPECT_FALSE(m_sockets->queueCameraDial(token));
}
