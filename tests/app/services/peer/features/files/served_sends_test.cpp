// Files other devices read from this device, kept as sends: one per whole read or resumed part,
// one per stripe however many reads carry it, held for a resume, and stopped by the owner, by
// the sender's end of the key or by the session's end.

#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/features/files/served_sends.h"
#include "tests/support/test_env.h"

#include <QSet>

#include <cstddef>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("token:0123456789abcdef0123456789abcdef");

class ServedSendsTest : public ::testing::Test {
protected:
    void SetUp() override { m_sends.setLinger(60'000ms); }

    ServedSends make(ServedSendsOptions options = {50ms, 50ms, 0ms}) {
        return ServedSends(&m_sends, [this](const QString& key) { return m_gone.contains(key); }, options);
    }

    // The one send published so far.
    PeerSend only() const {
        EXPECT_EQ(m_sends.list().size(), 1);
        return m_sends.list().isEmpty() ? PeerSend{} : *m_sends.list().first();
    }

    PeerSends m_sends;
    QSet<QString> m_gone;
};

TEST_F(ServedSendsTest, ReadsOfOneStripeAreOneSendThatEndsDoneWithTheLastByte) {
    ServedSends served = make();
    const auto a = served.striped(kKey, "Phone", "big.bin", 300);
    const auto b = served.striped(kKey, "Phone", "big.bin", 300);
    a->moved(100);
    a->closed(true, false);
    EXPECT_EQ(only().state, PeerSendState::sending);
    EXPECT_EQ(only().sent, 100);
    // A third lane comes while the second still runs: the same send.
    const auto c = served.striped(kKey, "Phone", "big.bin", 300);
    c->moved(150);
    c->closed(true, false);
    b->moved(50);
    b->closed(true, false);
    const PeerSend send = only();
    EXPECT_EQ(send.device, "Phone");
    EXPECT_EQ(send.name, "big.bin");
    EXPECT_EQ(send.state, PeerSendState::done);
    EXPECT_EQ(send.sent, 300);
    // A late read of the ended stripe starts no second send; the stripe is let go later.
    served.striped(kKey, "Phone", "big.bin", 300)->closed(true, false);
    EXPECT_EQ(m_sends.list().size(), 1);
    EXPECT_TRUE(runUntil([&] { return served.count() == 0; }));
}

TEST_F(ServedSendsTest, AStripeLeftShortStopsAfterTheGraceUnlessAReadComesBack) {
    ServedSends served = make();
    const auto broken = served.striped(kKey, "Phone", "big.bin", 300);
    broken->moved(100);
    broken->closed(false, false); // its connection broke: another lane takes over the piece
    const auto again = served.striped(kKey, "Phone", "big.bin", 300);
    runUntil([] { return false; }, 120);
    EXPECT_EQ(only().state, PeerSendState::sending);
    again->moved(100);
    again->closed(false, false);
    EXPECT_TRUE(runUntil([&] { return only().state == PeerSendState::stopped; }));
    EXPECT_EQ(only().sent, 200);
    EXPECT_EQ(served.count(), 0);
}

TEST_F(ServedSendsTest, AReadUnderAPartKeyThatBrokeOffIsHeldAndItsResumeGoesOnWithTheSameSend) {
    ServedSends served = make({50ms, 200ms, 0ms});
    const auto first = served.plain(kKey, "Phone", "film.mkv", 1000, 0);
    first->moved(400);
    first->closed(false, false);
    EXPECT_TRUE(served.holds(kKey));
    const auto resumed = served.plain(kKey, "Phone", "film.mkv", 1000, 400);
    EXPECT_FALSE(served.holds(kKey));
    resumed->moved(600);
    resumed->closed(true, false);
    EXPECT_EQ(only().state, PeerSendState::done);
    EXPECT_EQ(only().sent, 1000);

    // Without a part key, or cut off, or with the key ended by its sender, nothing waits.
    struct Case {
        const char* what;
        std::optional<QString> key;
        bool cutOff;
        bool gone;
    };
    const QList<Case> cases = {
        {"no part key", std::nullopt, false, false},
        {"cut off", kKey, true, false},
        {"key ended", kKey, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_gone.clear();
        if (c.gone)
            m_gone.insert(kKey);
        const auto read = served.plain(c.key, "Phone", "film.mkv", 1000, 0);
        read->moved(10);
        read->closed(false, c.cutOff);
        EXPECT_FALSE(served.holds(kKey));
        EXPECT_EQ(m_sends.list().last()->state, PeerSendState::stopped);
    }
    // A hold nobody resumes stops when its time is up.
    m_gone.clear();
    const auto left = served.plain(kKey, "Tablet", "left.bin", 1000, 0);
    left->closed(false, false);
    EXPECT_TRUE(runUntil([&] { return !served.holds(kKey); }));
    EXPECT_EQ(m_sends.list().last()->state, PeerSendState::stopped);
}

TEST_F(ServedSendsTest, AStripeTakesOverTheSendOfAReadUnderTheSameId) {
    ServedSends served = make();
    const auto whole = served.plain(kKey, "Phone", "big.bin", 300, 0);
    whole->moved(100);
    // The device switches to stripes for the rest while the first read is being drained.
    const auto lane = served.striped(kKey, "Phone", "big.bin", 300);
    whole->closed(false, false);
    lane->moved(200);
    lane->closed(true, false);
    EXPECT_EQ(only().state, PeerSendState::done);
    EXPECT_EQ(only().sent, 300);
}

TEST_F(ServedSendsTest, TheOwnersStopEndsTheSendAndItsReadsAtTheirNextPiece) {
    ServedSends served = make();
    const auto read = served.plain(std::nullopt, "Phone", "a.bin", 1000, 0);
    read->moved(10);
    ASSERT_TRUE(m_sends.list().first()->stop);
    m_sends.list().first()->stop();
    EXPECT_EQ(only().state, PeerSendState::stopped);
    EXPECT_THROW(read->moved(10), FileSystemException);
    read->closed(false, true);
    EXPECT_EQ(only().state, PeerSendState::stopped);

    // A held send and a stripe waiting for its lanes go with the stop too.
    const QString stripeKey = QStringLiteral("token:fedcba9876543210");
    served.plain(kKey, "Phone", "b.bin", 1000, 0)->closed(false, false);
    const auto lane = served.striped(stripeKey, "Phone", "c.bin", 1000);
    // A copy: each stop publishes a new list.
    const QList<PeerSendPtr> shown = m_sends.list();
    for (const PeerSendPtr& send : shown)
        if (send->state == PeerSendState::sending)
            send->stop();
    EXPECT_FALSE(served.holds(kKey));
    EXPECT_THROW(lane->moved(1), FileSystemException);
    lane->closed(false, true);
    EXPECT_EQ(served.count(), 0);
}

TEST_F(ServedSendsTest, TheSendersEndAndTheSessionsEndStopWhatIsHeldOrStriped) {
    ServedSends served = make({60'000ms, 60'000ms, 0ms});
    const QString other = QStringLiteral("other:0123456789abcdef");
    served.plain(kKey, "Phone", "held.bin", 1000, 0)->closed(false, false);
    const auto lane = served.striped(QStringLiteral("token:fedcba9876543210"), "Phone", "striped.bin", 1000);
    served.plain(other, "Tablet", "theirs.bin", 1000, 0)->closed(false, false);
    served.end(kKey);
    EXPECT_FALSE(served.holds(kKey));
    served.sessionEnded(QStringLiteral("token"));
    EXPECT_THROW(lane->moved(1), FileSystemException);
    // Another session's hold is left alone.
    EXPECT_TRUE(served.holds(other));
    const QList<PeerSendPtr> shown = m_sends.list();
    for (const PeerSendPtr& send : shown)
        EXPECT_EQ(send->state, send->name == "theirs.bin" ? PeerSendState::sending : PeerSendState::stopped)
            << send->name.toStdString();
}

// The list of sends can go before the reads it shows: this device's program closes or its server
// stops while another device still reads, and the cut read ends (or its hold runs out) later.
TEST_F(ServedSendsTest, ReadsThatEndAfterTheListOfSendsWentLeaveItAlone) {
    // The list lives in storage of this test, overwritten once it went: a read that still
    // reached it would meet garbage, never the stale bytes that often pass for the list.
    alignas(PeerSends) std::byte storage[sizeof(PeerSends)];
    auto* sends = new (storage) PeerSends;
    ServedSends served(sends, {}, {50ms, 50ms, 0ms});
    const auto plain = served.plain(kKey, "Phone", "film.mkv", 1000, 0);
    const auto cut = served.plain(std::nullopt, "Phone", "cut.bin", 1000, 0);
    const auto lane = served.striped(QStringLiteral("token:fedcba9876543210"), "Phone", "big.bin", 1000);
    plain->moved(100);
    sends->~PeerSends();
    std::memset(storage, 0xa5, sizeof storage);

    plain->moved(100);
    plain->closed(false, false); // held for a resume that never comes
    cut->closed(false, true);
    lane->moved(100);
    lane->closed(false, false); // waits for another lane, then stops
    EXPECT_TRUE(runUntil([&] { return served.count() == 0; }));
}

} // namespace
