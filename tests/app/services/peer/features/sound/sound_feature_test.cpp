#include "app/services/peer/features/sound/sound_feature.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/socket_feature_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class SoundFeatureTest : public PeerSocketFeatureTest {
protected:
    void SetUp() override {
        PeerSocketFeatureTest::SetUp();
        take();
        m_sound = join<SoundFeature>(socketDeps());
        await(m_service->start());
    }

    std::shared_ptr<SoundFeature> m_sound;
};

// A sound socket of `client`'s, with what it hears from the moment it is handed over.
struct HeardSocket {
    std::shared_ptr<MessageChannel> channel;
    std::shared_ptr<QStringList> heard = std::make_shared<QStringList>();
};
Task<HeardSocket> listenedSocket(std::shared_ptr<SecurePeerClient> client) {
    HeardSocket socket;
    socket.channel = co_await client->audioSocket(client->road());
    QObject::connect(socket.channel.get(), &MessageChannel::textReceived,
                     [heard = socket.heard](const QString& text) { heard->append(text); });
    co_return socket;
}

} // namespace

// The taker may speak the moment it is handed the socket, before the dialling side has it: what
// it says is heard all the same, first and in order.
TEST_F(SoundFeatureTest, WhatTheTakerSaysAtOnceIsHeard) {
    m_taker->install([this](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        channel->sendText(QStringLiteral("first"));
        channel->sendText(QStringLiteral("second"));
        m_handed.append({std::move(token), std::move(session), std::move(channel)});
    });
    const auto client = device({});
    for (int round = 0; round < 3; ++round) {
        const HeardSocket mine = await(listenedSocket(client));
        ASSERT_TRUE(runUntil([&] { return m_handed.size() == round + 1; }));
        m_handed.last().channel->sendText(QStringLiteral("later"));
        ASSERT_TRUE(runUntil([&] { return mine.heard->size() == 3; })) << mine.heard->join(',').toStdString();
        EXPECT_EQ(*mine.heard, (QStringList{"first", "second", "later"}));
    }
}

// This server takes several roads, so sound is bonded on both ends; messages go both ways.
TEST_F(SoundFeatureTest, SoundReachesItsTakerAsABondedChannel) {
    const auto client = device({QStringLiteral("inbox")});
    const std::shared_ptr<MessageChannel> mine = await(client->openAudio());
    std::shared_ptr<MessageChannel> theirs;
    talksBothWays(client, mine, theirs);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(dynamic_cast<BondedChannel*>(mine.get()) && dynamic_cast<BondedChannel*>(theirs.get()));
    mine->close();
    EXPECT_TRUE(runUntil([&] { return theirs->isClosed(); }));
}

TEST_F(SoundFeatureTest, RefusesItsSocketsWhileNothingTakesThem) {
    m_taker->remove();
    const auto client = device({});
    const PeerAnswer answer = answerTo(upgrade("/audio", client->token()));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error(), QStringLiteral("No sound here"));
    EXPECT_THROW(await(client->openAudio()), PeerNetworkException);
    EXPECT_TRUE(m_handed.isEmpty());
}

TEST_F(SoundFeatureTest, AnnouncesItsWordOnlyWhileSomethingTakesItsSockets) {
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("audio")));
    PeerSocketDeps nobody = socketDeps();
    nobody.taker = std::make_shared<PeerChannelTaker>();
    EXPECT_TRUE(SoundFeature(nobody).words().isEmpty());
}

// Sound over two roads is one bonded channel on both ends: messages keep their order and none
// is lost or doubled while one road is cut, and the road is dialled again.
TEST_F(SoundFeatureTest, BondedSoundKeepsItsOrderAcrossACutRoad) {
    CuttingRelay relay(m_service->boundPort());
    const auto client = device({QStringLiteral("audio")}, relay.port());
    ASSERT_EQ(client->roads().size(), 2);
    ASSERT_TRUE(client->peerFeatures().contains(QStringLiteral("roads")));
    const std::shared_ptr<MessageChannel> mine = await(client->openAudio());
    auto* bonded = dynamic_cast<BondedChannel*>(mine.get());
    ASSERT_TRUE(bonded);
    ASSERT_TRUE(runUntil([&] { return m_handed.size() == 1 && bonded->roads().size() == 2; }));
    auto* theirs = dynamic_cast<BondedChannel*>(m_handed[0].channel.get());
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(runUntil([&] { return theirs->roads().size() == 2; }));
    EXPECT_EQ(m_sound->bonds(), 1);
    const QStringList* heard = textsOf(*theirs);

    int sent = 0;
    const auto sendSome = [&](int count) {
        for (int i = 0; i < count; ++i)
            mine->sendText(QString::number(++sent));
    };
    sendSome(20);
    relay.cutAll();
    sendSome(20);
    ASSERT_TRUE(runUntil([&] { return heard->size() == 40; }));
    // The cut road comes back on its own.
    ASSERT_TRUE(runUntil([&] { return relay.connections() >= 2 && bonded->roads().size() == 2 && theirs->roads().size() == 2; }));
    sendSome(20);
    ASSERT_TRUE(runUntil([&] { return heard->size() == 60; }));
    drainEvents();
    QStringList expected;
    for (int i = 1; i <= 60; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(*heard, expected);
    EXPECT_EQ(m_handed.size(), 1);

    // Unplugging the cable takes its socket out of the channel; plugging it in dials it again.
    client->useCable(std::nullopt);
    EXPECT_TRUE(runUntil([&] { return bonded->roads().size() == 1 && theirs->roads().size() == 1; }));
    client->useCable(relay.port());
    EXPECT_TRUE(runUntil([&] { return bonded->roads().size() == 2 && theirs->roads().size() == 2; }));
    mine->close();
    EXPECT_TRUE(runUntil([&] { return theirs->isClosed() && m_sound->bonds() == 0; }));
}

// The owner may drop a client while its bonded sound runs: the channel ends on both sides and
// nothing of the client is touched afterwards.
TEST_F(SoundFeatureTest, DroppingTheClientEndsItsBondedSound) {
    CuttingRelay relay(m_service->boundPort());
    auto client = device({QStringLiteral("audio")}, relay.port());
    const std::shared_ptr<MessageChannel> mine = await(client->openAudio());
    ASSERT_TRUE(runUntil([&] {
        return m_handed.size() == 1 && static_cast<BondedChannel*>(mine.get())->roads().size() == 2 &&
               static_cast<BondedChannel*>(m_handed[0].channel.get())->roads().size() == 2;
    }));
    client.reset();
    EXPECT_TRUE(mine->isClosed());
    EXPECT_TRUE(runUntil([&] { return m_handed[0].channel->isClosed() && m_sound->bonds() == 0; }));
    drainEvents();
}

// A device without roads gets one plain socket; a bond is per session, and a bond id that is not
// one is no bond.
TEST_F(SoundFeatureTest, BondsBelongToTheirSession) {
    const auto first = device({});
    const auto second = device({});
    const QString bond = SecurePeerClient::newId();
    const auto a = await(first->audioSocket(first->road(), bond));
    const auto b = await(first->audioSocket(first->road(), bond));
    const auto c = await(second->audioSocket(second->road(), bond));
    const auto d = await(second->audioSocket(second->road(), QString(15, QLatin1Char('a'))));
    ASSERT_TRUE(runUntil([&] { return m_handed.size() == 3; }));
    EXPECT_EQ(m_sound->bonds(), 2);
    EXPECT_TRUE(dynamic_cast<BondedChannel*>(m_handed[0].channel.get()));
    EXPECT_TRUE(runUntil([&] { return dynamic_cast<BondedChannel*>(m_handed[0].channel.get())->roads().size() == 2; }));
    EXPECT_TRUE(dynamic_cast<WebSocketChannel*>(m_handed[2].channel.get()));
    // The session's end takes its streams with it.
    m_service->revoke(first->token());
    EXPECT_TRUE(runUntil([&] { return a->isClosed() && b->isClosed() && m_sound->bonds() == 1; }));
    EXPECT_FALSE(c->isClosed());
}
