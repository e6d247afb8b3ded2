// The ranged reads of one stripe kept as one send in the transfer list, however they end.

#include "app/core/store/settings_store.h"
#include "app/services/peer/features/files/stripe_sends.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("token:0123456789abcdef0123456789abcdef");

class StripeSendsTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    SettingsStore m_settings{m_dir.path() + QStringLiteral("/settings.json")};
    TransferCenter m_transfers{m_settings};
    StripeSends m_sends{&m_transfers, StripeSends::Options{50ms}};

    // The list's saves end before the store goes: a save left running would write into the
    // next test's store.
    void TearDown() override {
        await(m_transfers.flush());
        await(m_settings.flush());
    }

    VelkTransfer only() const {
        const QList<VelkTransfer> items = m_transfers.items();
        EXPECT_EQ(items.size(), 1);
        return items.isEmpty() ? VelkTransfer{} : items.first();
    }
};

TEST_F(StripeSendsTest, ReadsOfOneStripeAreOneSendThatEndsDoneWithTheLastByte) {
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.moved(kKey, 100);
    m_sends.closed(kKey);
    EXPECT_EQ(only().state, VelkTransferState::moving);
    // A third lane comes while the second still runs: the same record.
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.moved(kKey, 150);
    m_sends.closed(kKey);
    m_sends.moved(kKey, 50);
    m_sends.closed(kKey);
    const VelkTransfer record = only();
    EXPECT_EQ(record.direction, VelkTransferDirection::sent);
    EXPECT_EQ(record.name, "big.bin");
    EXPECT_EQ(record.device, "Phone");
    EXPECT_EQ(record.state, VelkTransferState::done);
    EXPECT_EQ(record.bytes, 300);
    // A late read of the ended stripe starts no second record; the stripe is let go later.
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.closed(kKey);
    EXPECT_EQ(m_transfers.items().size(), 1);
    EXPECT_TRUE(runUntil([&] { return m_sends.count() == 0; }));
}

TEST_F(StripeSendsTest, AStripeLeftShortStopsAfterTheGraceUnlessAReadComesBack) {
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.moved(kKey, 100);
    m_sends.closed(kKey);
    // A lane that broke comes back within the grace: still the same send.
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    runUntil([] { return false; }, 120);
    EXPECT_EQ(only().state, VelkTransferState::moving);
    m_sends.moved(kKey, 100);
    m_sends.closed(kKey);
    EXPECT_TRUE(runUntil([&] { return only().state == VelkTransferState::stopped; }));
    EXPECT_EQ(only().bytes, 200);
    EXPECT_EQ(m_sends.count(), 0);
}

TEST_F(StripeSendsTest, ABrokenReadLeavesTheSendForTheLaneThatTakesOverItsPiece) {
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.moved(kKey, 120);
    m_sends.closed(kKey); // its connection broke
    m_sends.opened(kKey, "Phone", "big.bin", 300);
    m_sends.moved(kKey, 180);
    m_sends.closed(kKey);
    EXPECT_EQ(only().state, VelkTransferState::done);
    EXPECT_EQ(only().bytes, 300);
}

} // namespace
