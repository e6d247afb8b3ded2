/*
 * Tests the /screen socket of a peer server: opened with a session, refused without a session,
 * without a taker or on a wrong certificate, and announced by its word. Setup joins the feature
 * and then starts the server. Sockets that were accepted show up in `m_handed`, which has to stay
 * empty after a refusal.
 */
#include "app/services/peer/features/screen/screen_feature.h"
#include "tests/support/socket_feature_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class ScreenFeatureTest : public PeerSocketFeatureTest {
protected:
    void SetUp() override {
        PeerSocketFeatureTest::SetUp();
        take();
        // Joined before the start, so the server comes up with the feature already in place.
        m_screen = join<ScreenFeature>(socketDeps());
        await(m_service->start());
    }

    std::shared_ptr<ScreenFeature> m_screen;
};

} // namespace

TEST_F(ScreenFeatureTest, ASocketReachesItsTakerWithTheCallersSession) {
    const auto client = device({QStringLiteral("inbox")});
    talksAndPings(client, await(client->openScreen()));
}

// Nobody takes screens here: refused with the row's sentence; the path without an upgrade is no
// route at all; and no socket opens without a session.
TEST_F(ScreenFeatureTest, RefusesItsSocketsWhileNothingTakesThemAndACallerWithoutASession) {
    const auto client = device({});
    // The header carries its own line end, so the extra one appended to the request below closes
    // the head.
    const QByteArray bearer = "authorization: Bearer " + client->token().toLatin1() + "\r\n";
    const PeerAnswer plain = answerTo("GET /screen HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + bearer + "\r\n");
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(plain.error(), QStringLiteral("Unknown operation"));
    // Sent while the taker is still there, so the 403 comes from the missing session alone. The
    // taker is removed only afterwards, and the request with a token then isolates the other
    // cause.
    EXPECT_EQ(answerTo(upgrade("/screen")).status, 403);
    m_taker->remove();
    const PeerAnswer answer = answerTo(upgrade("/screen", client->token()));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error(), QStringLiteral("No screen here"));
    EXPECT_TRUE(m_handed.isEmpty());
}

// The socket trusts the pinned certificate only: a device that shows another is refused before
// anything is sent.
TEST_F(ScreenFeatureTest, RefusesADeviceThatShowsAnotherCertificate) {
    const QString wrong(64, QLatin1Char('0'));
    const auto stranger = SecurePeerClient::nearby(QStringLiteral("127.0.0.1"), wrong, m_service->boundPort());
    try {
        await(stranger->socket(stranger->road(), QStringLiteral("/screen")));
        ADD_FAILURE() << "a socket opened to an unpinned certificate";
    } catch (const PeerNetworkException& e) {
        // The kind matters: another network failure would throw the same type and must not pass
        // for a failed certificate check.
        EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
    }
    EXPECT_TRUE(m_handed.isEmpty());
}

TEST_F(ScreenFeatureTest, AnnouncesItsWordOnlyWhileSomethingTakesItsSockets) {
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("screen")));
    // A copy of the dependencies with a fresh taker that nothing has joined. The running feature
    // keeps its own, and the second one is only asked for its words.
    PeerSocketDeps nobody = socketDeps();
    nobody.taker = std::make_shared<PeerChannelTaker>();
    EXPECT_TRUE(ScreenFeature(nobody).words().isEmpty());
}
