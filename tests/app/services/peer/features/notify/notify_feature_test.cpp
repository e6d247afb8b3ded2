/*
 * Exercises the notice sockets that devices open on a running service. The fixture sets up a taker
 * for the sockets, then joins the feature and starts the service, so a test begins with somewhere
 * for its sockets to go. The tests then change one side of that: they remove the taker, end one of
 * two sessions, stop the service, or build a second feature over a taker nobody registered with.
 */
#include "app/services/peer/features/notify/notify_feature.h"
#include "tests/support/socket_feature_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class NoticesFeatureTest : public PeerSocketFeatureTest {
protected:
    void SetUp() override {
        PeerSocketFeatureTest::SetUp();
        take();
        m_notices = join<NoticesFeature>(socketDeps());
        await(m_service->start());
    }

    std::shared_ptr<NoticesFeature> m_notices;
};

} // namespace

TEST_F(NoticesFeatureTest, ASocketReachesItsTakerWithTheCallersSession) {
    const auto client = device({QStringLiteral("inbox")});
    talksAndPings(client, await(client->openNotify()));
}

TEST_F(NoticesFeatureTest, RefusesItsSocketsWhileNothingTakesThem) {
    m_taker->remove();
    const auto client = device({});
    const PeerAnswer answer = answerTo(upgrade("/notify", client->token()));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error(), QStringLiteral("No notices here"));
    EXPECT_TRUE(m_handed.isEmpty());
}

// A session that ends takes its notice sockets with it, as the server's stop takes them all.
TEST_F(NoticesFeatureTest, TheEndOfTheSessionClosesItsSockets) {
    const auto first = device({});
    const auto second = device({});
    const auto a = await(first->openNotify());
    const auto b = await(second->openNotify());
    // Both sockets are handed over before the revoke, so that b staying open shows that only the
    // first session's socket was closed.
    ASSERT_TRUE(runUntil([&] { return m_handed.size() == 2; }));
    m_service->revoke(first->token());
    EXPECT_TRUE(runUntil([&] { return a->isClosed(); }));
    EXPECT_FALSE(b->isClosed());
    await(m_service->stop());
    EXPECT_TRUE(runUntil([&] { return b->isClosed(); }));
}

TEST_F(NoticesFeatureTest, AnnouncesItsWordOnlyWhileSomethingTakesItsSockets) {
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("notify")));
    PeerSocketDeps nobody = socketDeps();
    nobody.taker = std::make_shared<PeerChannelTaker>();
    EXPECT_TRUE(NoticesFeature(nobody).words().isEmpty());
}
