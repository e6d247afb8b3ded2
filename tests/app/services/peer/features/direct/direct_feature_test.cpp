/*
 * Checks the way of a "/direct" request through the peer server: DirectFeature passes the caller's
 * token, session and JSON body to its hook, and what the hook returns becomes the reply. start()
 * builds the server, registers the feature and only then starts it, so each test has to call it
 * before pairing a device.
 */
#include "app/services/peer/features/direct/direct_feature.h"
#include "app/services/peer/features/direct/direct_link.h"
#include "app/services/peer/features/direct/direct_peer.h"

#include "tests/support/peer_server_fixture.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::askPeer;
using test::await;
using test::OutgoingPeerRequest;
using test::PeerAnswer;

// A phone's "/direct" requests reaching this device's server, answered by a direct link that has
// no device to move.
class DirectFeatureTest : public test::PeerServerTest {
protected:
    // Without a link the feature is still registered, but with an empty hook, which it answers as
    // absent.
    void start(bool withLink) {
        makeServer(loopbackOptions(), false);
        DirectFeature::Hook hook;
        if (withLink) {
            hook = [this](QString token, PeerSession session, QJsonObject body) {
                // Noted before `session` is moved into the link.
                heardFrom.append(session.name);
                return link.heard(std::move(token), std::move(session), std::move(body));
            };
        }
        m_service->registerFeature(std::make_shared<DirectFeature>(m_service->state(), std::move(hook)));
        await(m_service->start());
    }

    DirectLink link{[] { return QList<std::shared_ptr<DirectPeer>>(); }, nullptr};
    QStringList heardFrom;
};

// The "ok" to a want says only that it was understood, since there is no device to move. The
// refused "open" reaches the link too, hence two names.
TEST_F(DirectFeatureTest, ThePhonesRequestsReachTheLinkUnderTheirSession) {
    start(true);
    const std::shared_ptr<DirectPeer> phone = directPeerOf(paired(PeerPermission::read));
    EXPECT_EQ(await(phone->direct(QStringLiteral("want"), {}, 25s)), (QJsonObject{{QStringLiteral("ok"), true}}));
    // Only the phone asks for a move; the other steps are this computer's to send.
    EXPECT_EQ(await(phone->direct(QStringLiteral("open"), {}, 25s)),
              (QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown")}}));
    EXPECT_EQ(heardFrom, (QStringList{QStringLiteral("Phone"), QStringLiteral("Phone")}));
}

TEST_F(DirectFeatureTest, WithoutALinkThereIsNoDirectLinkHere) {
    start(false);
    const auto client = paired(PeerPermission::edit);
    const PeerAnswer reply = askPeer(m_service->boundPort(), m_service->fingerprint(),
                                     OutgoingPeerRequest{"POST", "/direct", client->token(), {}, R"({"action":"want"})"});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.error(), DirectFeature::kAbsent);
}

} // namespace
} // namespace parvolan
