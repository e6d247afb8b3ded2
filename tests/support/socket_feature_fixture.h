#pragma once

// A peer server with socket features (sound, camera, screen, notices) and the viewer events their
// dial-backs wait in, one taker that records every channel it is handed, and paired devices whose
// sockets ping every 40 ms: the set-up of the socket features' tests.

#include "app/services/peer/common/message_channel.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "tests/support/peer_server_fixture.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan::test {

struct HandedChannel {
    QString token;
    PeerSession session;
    std::shared_ptr<MessageChannel> channel;
};

class PeerSocketFeatureTest : public PeerServerTest {
protected:
    // The server, not started, with the viewer events; `join` adds the features under test.
    void SetUp() override {
        PeerServerTest::SetUp();
        makeServer(loopbackOptions(), false);
        m_events = ViewerEventsFeature::joining(*m_service);
    }

    // What a socket feature is handed: the server, the recording taker, the viewer events and
    // a ping period of 40 ms.
    PeerSocketDeps socketDeps() {
        PeerSocketDeps deps;
        deps.server = m_service->state();
        deps.taker = m_taker;
        deps.events = m_events;
        deps.pingPeriod = std::chrono::milliseconds(40);
        return deps;
    }

    template <typename Feature>
    std::shared_ptr<Feature> join(typename Feature::Deps deps) {
        auto feature = std::make_shared<Feature>(std::move(deps));
        m_service->registerFeature(feature);
        return feature;
    }

    // Channels go to the test from now on.
    void take() {
        m_taker->install([this](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
            m_handed.append({std::move(token), std::move(session), std::move(channel)});
        });
    }

    // A paired device that announces `words`, its sockets pinging every 40 ms.
    std::shared_ptr<SecurePeerClient> device(QStringList words, std::optional<quint16> cable = std::nullopt) {
        m_grant = PeerGrant{PeerPermission::edit, std::nullopt, false, std::nullopt};
        const QString link = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                                 .arg(m_service->boundPort())
                                 .arg(m_service->fingerprint(), m_service->code());
        const auto announced = std::make_shared<PeerWords>();
        announced->declare(nullptr, words);
        SecurePeerClient::Options options;
        options.words = announced;
        options.socketPing = std::chrono::milliseconds(40);
        options.audioRoadsPeriod = std::chrono::milliseconds(100);
        options.connectLimit = std::chrono::seconds(5);
        auto client = std::make_shared<SecurePeerClient>(link, options);
        await(client->pair(QStringLiteral("Phone"), SecurePeerClient::newId()));
        if (cable)
            client->useCable(int(*cable));
        return client;
    }

    // A raw web socket upgrade of `path`, with the session of `token` when given.
    static QByteArray upgrade(const QByteArray& path, const QString& token = {}) {
        QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n";
        if (!token.isEmpty())
            request += "authorization: Bearer " + token.toLatin1() + "\r\n";
        return request + "Upgrade: websocket\r\nConnection: Upgrade, close\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    }

    PeerAnswer answerTo(const QByteArray& request) {
        PeerRequestInFlight inFlight(m_service->boundPort(), m_service->fingerprint(), request);
        return inFlight.answer();
    }

    // The texts a channel receives from now on, kept as long as the channel lives.
    template <typename Channel>
    static QStringList* textsOf(Channel& channel) {
        auto* got = new QStringList;
        QObject::connect(&channel, &MessageChannel::textReceived, &channel, [got](const QString& t) { got->append(t); });
        QObject::connect(&channel, &QObject::destroyed, [got] { delete got; });
        return got;
    }

    // `mine`, just opened by `client`, reached the taker with the client's session and messages
    // go both ways; `theirs` is the taker's end.
    void talksBothWays(const std::shared_ptr<SecurePeerClient>& client, const std::shared_ptr<MessageChannel>& mine,
                       std::shared_ptr<MessageChannel>& theirs) {
        ASSERT_TRUE(runUntil([&] { return m_handed.size() == 1; }));
        EXPECT_EQ(m_handed[0].token, client->token());
        EXPECT_EQ(m_handed[0].session.name, QStringLiteral("Phone"));
        theirs = m_handed[0].channel;
        const QStringList* heard = textsOf(*theirs);
        const QStringList* answered = textsOf(*mine);
        EXPECT_TRUE(mine->sendText(QStringLiteral("hello")));
        ASSERT_TRUE(runUntil([&] { return heard->size() == 1; }));
        EXPECT_EQ(heard->first(), QStringLiteral("hello"));
        theirs->sendText(QStringLiteral("back"));
        ASSERT_TRUE(runUntil([&] { return answered->size() == 1; }));
    }

    // As talksBothWays; then both ends keep pinging, and closing it closes the other end.
    void talksAndPings(const std::shared_ptr<SecurePeerClient>& client, const std::shared_ptr<MessageChannel>& mine) {
        std::shared_ptr<MessageChannel> theirs;
        talksBothWays(client, mine, theirs);
        if (::testing::Test::HasFatalFailure())
            return;
        // Both ends ping on their period; their answers show the other end is there.
        auto* mineSocket = dynamic_cast<WebSocketChannel*>(mine.get());
        auto* theirSocket = dynamic_cast<WebSocketChannel*>(theirs.get());
        ASSERT_TRUE(mineSocket && theirSocket);
        EXPECT_TRUE(runUntil([&] { return mineSocket->pongs() >= 2 && theirSocket->pongs() >= 2; }));
        mine->close();
        EXPECT_TRUE(runUntil([&] { return theirs->isClosed(); }));
    }

    std::shared_ptr<PeerChannelTaker> m_taker = std::make_shared<PeerChannelTaker>();
    std::shared_ptr<ViewerEventsFeature> m_events;
    QList<HandedChannel> m_handed;
};

} // namespace parvolan::test
