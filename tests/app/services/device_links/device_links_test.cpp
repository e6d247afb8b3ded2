// What the interface reads of the hub: failures as reasons, and pairing between two hubs in one
// process on loopback as rows and outcomes.

#include "app/services/device_links/device_links.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/common/peer_errors.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The expected value is a whole LinkError, so a row can also fix the sentence and the counts that
// go with a reason. Left empty, it stands for a failure with no known reason.
struct Case {
    const char* what;
    std::exception_ptr error;
    LinkError reason;
};

// Runs one table through either of the two translating functions. The fields are compared one by
// one and a mismatch does not stop the loop, so a single run reports every wrong row, with its
// name from the trace.
void expectReasons(const std::vector<Case>& cases, LinkError (*of)(std::exception_ptr)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LinkError got = of(c.error);
        EXPECT_EQ(got.reason, c.reason.reason);
        EXPECT_EQ(got.said, c.reason.said);
        EXPECT_EQ(got.saved, c.reason.saved);
        EXPECT_EQ(got.offered, c.reason.offered);
    }
}

// The socket error that the "kept off the network" case wraps, as the cause behind the block.
const PeerNetworkException kRefused(PeerNetworkException::Kind::socket, QStringLiteral("Operation not permitted"), 1);

TEST(DeviceLinksTest, APairingFailureGetsItsReasonFromWhatTheOtherDeviceSaid) {
    const auto request = [](int status, const char* sentence) {
        return std::make_exception_ptr(PeerRequestException(status, QString::fromUtf8(sentence)));
    };
    // The status alone does not decide: 403 becomes refused or hidden, and 400 becomes sameId, a
    // sentence to show or nothing, depending on the words. A sentence that is not recognised is
    // passed on as the device said it, except the general one that tells the user nothing.
    expectReasons(
        {
            {"refused", request(403, "Owner did not approve access"), {LinkFailure::refused}},
            {"hidden", request(403, "This phone is not visible nearby"), {LinkFailure::hidden}},
            {"expired", request(410, "Pairing expired or invalid"), {LinkFailure::expired}},
            {"too many", request(429, "Try again later"), {LinkFailure::tooManyTries}},
            {"no sentence from the device", request(500, "Connection failed"), {LinkFailure::unreachable}},
            {"same id", request(400, "Both devices have the same Parvolan id"), {LinkFailure::sameId}},
            {"a sentence of its own", request(400, "Storage is full"), {LinkFailure::said, "Storage is full"}},
            {"a sentence that says nothing", request(400, "Something went wrong. Try again."), {}},
            {"no answer in time",
             std::make_exception_ptr(PeerNetworkException(PeerNetworkException::Kind::timeout, QStringLiteral("timed out"))),
             {LinkFailure::unreachable}},
            {"kept off the network",
             std::make_exception_ptr(LocalNetworkBlocked(kRefused, QStringLiteral("192.168.1.30"))),
             {LinkFailure::networkBlocked}},
            {"not a link", std::make_exception_ptr(PeerFormatException(QStringLiteral("bad link"))),
             {LinkFailure::notALink}},
            // An ended link carries a sentence too, but it is not the device's to show.
            {"ended", std::make_exception_ptr(PeerAccessException(PeerAccessException::Reason::revoked)),
             {LinkFailure::ended}},
            {"own code", std::make_exception_ptr(OwnDeviceCode()), {LinkFailure::ownCode}},
            {"nothing known", std::make_exception_ptr(std::runtime_error("boom")), {}},
        },
        &DeviceLinks::pairingFailureOf);
}

TEST(DeviceLinksTest, ASendFailureGetsItsReasonAndAPartialSendItsCounts) {
    // Some errors mean something else here than in pairing: a malformed answer is an unknown
    // failure and not a bad link, and the owner's refusal is shown as a plain sentence. In the
    // partial case, 2 of 3 becomes 2 saved and 3 offered.
    expectReasons(
        {
            {"partial", std::make_exception_ptr(SendPartial(2, 3)), {LinkFailure::partial, {}, 2, 3}},
            {"stopped", std::make_exception_ptr(SendStopped()), {LinkFailure::stopped}},
            {"unanswered", std::make_exception_ptr(SendUnanswered()), {LinkFailure::unanswered}},
            {"declined", std::make_exception_ptr(InboxDeclined()), {LinkFailure::declined}},
            {"needs update", std::make_exception_ptr(SendNeedsUpdate()), {LinkFailure::needsUpdate}},
            {"not connected", std::make_exception_ptr(SendNotConnected()), {LinkFailure::notConnected}},
            // A refusal sentence means nothing special to a send: it is shown as the device said it.
            {"refused sentence", std::make_exception_ptr(PeerRequestException(403, QStringLiteral("Owner did not approve access"))),
             {LinkFailure::said, "Owner did not approve access"}},
            {"malformed answer", std::make_exception_ptr(PeerFormatException(QStringLiteral("bad json"))), {}},
            {"road", std::make_exception_ptr(PeerNetworkException(PeerNetworkException::Kind::tls, QStringLiteral("tls"))),
             {LinkFailure::unreachable}},
            {"ended", std::make_exception_ptr(PeerStateException(QStringLiteral("closed"))), {LinkFailure::ended}},
        },
        &DeviceLinks::sendFailureOf);
}

// Two complete devices in one process, each with its own folder and port, that talk over loopback.
class DeviceLinksPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ports are chosen before either device is built, because each is given its own port
        // and the other's: A gets pa and pb, B gets them the other way round.
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
        // Started only when both devices exist, so neither looks for a partner that is not there
        // yet.
        await(m_a->hub->startNearby());
        await(m_b->hub->startNearby());
    }
    void TearDown() override {
        // The devices go before the events are drained, so that what they leave in the event queue
        // is run off here and not in the next test. The folder is still there at that point, since
        // members are destroyed after this method.
        m_a.reset();
        m_b.reset();
        drainEvents();
    }
    // Decides what B's owner says to the next request: a permission grants it, no value refuses
    // it. A later call replaces the earlier answer.
    void ownerAnswers(std::optional<PeerPermission> permission) {
        // The permission is copied into the hook, which is called long after this method has
        // returned.
        m_b->hub->hooks().askNearby = [permission](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            if (!permission)
                co_return std::nullopt;
            PeerGrant grant;
            grant.permission = *permission;
            co_return grant;
        };
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
};

TEST_F(DeviceLinksPairingTest, ARefusalIsAReasonAndAnAcceptedPairingARowOnBothSides) {
    ownerAnswers(std::nullopt);
    const PairingOutcome refused = await(m_a->links->pairByLink(m_b->codeLink()).result.future());
    // Stops here if there is no failure, because the next line reads it.
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->reason, LinkFailure::refused);
    // A refused attempt must not leave a half-made row behind.
    EXPECT_TRUE(m_a->links->devices().isEmpty());

    // The same two devices try again, so this also shows that a refusal does not block a later
    // pairing.
    ownerAnswers(PeerPermission::edit);
    const PairingOutcome paired = await(m_a->links->pairByLink(m_b->codeLink()).result.future());
    ASSERT_FALSE(paired.failure);
    // A learns who it paired with: the fingerprint of B's server and the id B knows itself by.
    EXPECT_EQ(paired.fingerprint, m_b->server().fingerprint());
    EXPECT_EQ(paired.deviceId, m_b->known->selfId());

    const QList<LinkedDevice> mine = m_a->links->devices();
    ASSERT_EQ(mine.size(), 1);
    EXPECT_TRUE(mine.first().open);
    EXPECT_EQ(mine.first().fingerprint, paired.fingerprint);
    // The fingerprint is stored in one case and asked for in capitals, so finding the link must
    // not depend on case.
    EXPECT_TRUE(m_a->links->openLink(paired.fingerprint.toUpper()));
    // A pairing from the sheet links both ways: B connects back to A on its own, a moment later,
    // and lists A once, as a device it can open and that holds a link to it.
    ASSERT_TRUE(runUntil([&] {
        const QList<LinkedDevice> rows = m_b->links->devices();
        // The size is tested first because an empty list has no first row to read.
        return rows.size() == 1 && rows.first().open && rows.first().hasSession;
    }));
    // The list is read again, as the rows above lived only inside the condition.
    const LinkedDevice theirs = m_b->links->devices().first();
    // B's row of A carries the permission that B's owner granted.
    EXPECT_EQ(theirs.theirs, PeerPermission::edit);
    EXPECT_EQ(theirs.deviceId, m_a->known->selfId());
    EXPECT_EQ(theirs.fingerprint.toLower(), m_a->server().fingerprint().toLower());
    const QList<SendChoice> targets = m_b->links->sendTargets();
    // The link back also makes A a place B can send to, under A's own name and marked as
    // connected.
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const SendChoice& target) {
        return target.connected && target.name == QStringLiteral("A");
    }));
    // A's one row of B now carries B's view of A as well.
    ASSERT_TRUE(runUntil([&] {
        const QList<LinkedDevice> rows = m_a->links->devices();
        // Still one row: the session from B's side is joined to the link A already had instead of
        // being listed as a second device. It is waited for because it arrives after the pairing
        // has finished.
        return rows.size() == 1 && rows.first().hasSession;
    }));
}

} // namespace
