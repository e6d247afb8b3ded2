// The transfer observer on its own: sends and received files become transfer records and jobs.

#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/common/inbox_reports.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class TransferObserverTest : public ::testing::Test {
protected:
    TransferObserverTest()
        : settings(dir.path() + QStringLiteral("/settings.json"))
        , known(settings)
        , uses(settings)
        , hub(settings, known, uses, nullptr)
        , deviceSends(hub)
        , center(settings)
        , observer(center, reports, deviceSends, sends) {}
    // The center's last save finishes while the store it writes to still lives.
    void TearDown() override {
        await(center.flush());
        drainEvents();
    }

    QTemporaryDir dir;
    SettingsStore settings;
    KnownDevices known;
    DeviceUses uses;
    DeviceHub hub;
    InboxReports reports;
    DeviceSends deviceSends;
    TransferCenter center;
    PeerSends sends;
    TransferObserver observer;
};

TEST_F(TransferObserverTest, ASendBecomesARecordAndAJobThatEndWithIt) {
    observer.start();
    observer.start(); // a second start listens no twice
    auto send = std::make_shared<PeerSend>();
    send->device = QStringLiteral("Phone");
    send->name = QStringLiteral("a.txt");
    send->total = 100;
    sends.show(send);
    send->sent = 40;
    sends.show(send);
    ASSERT_EQ(center.items().size(), 1);
    EXPECT_EQ(center.items().first().bytes, 40);
    EXPECT_EQ(center.items().first().direction, VelkTransferDirection::sent);
    ASSERT_EQ(center.jobs().size(), 1);
    EXPECT_EQ(center.jobs().first().title, QStringLiteral("Sending to Phone"));
    EXPECT_EQ(center.jobs().first().bytes, 40);
    // The hub runs no send under that name: nothing could stop it.
    EXPECT_FALSE(center.jobs().first().canStop);

    // Done between two notices: the record ends with the last count.
    send->sent = 100;
    send->state = PeerSendState::done;
    sends.finish(send);
    EXPECT_EQ(center.items().first().state, VelkTransferState::done);
    EXPECT_EQ(center.items().first().bytes, 100);
    EXPECT_EQ(center.jobs().first().note, QStringLiteral("Sent to Phone"));
    EXPECT_EQ(center.items().size(), 1);
}

TEST_F(TransferObserverTest, EveryReceivedPathIsAFinishedRecord) {
    observer.start();
    QDir(dir.path()).mkpath(QStringLiteral("one"));
    QDir(dir.path()).mkpath(QStringLiteral("two"));
    const QString first = dir.path() + QStringLiteral("/one/same.txt");
    const QString second = dir.path() + QStringLiteral("/two/same.txt");
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    emit reports.received(QStringLiteral("Laptop"), {first, second});
    ASSERT_TRUE(runUntil([&] { return center.items().size() == 2; }));
    for (const VelkTransfer& record : center.items()) {
        EXPECT_EQ(record.name, QStringLiteral("same.txt"));
        EXPECT_EQ(record.device, QStringLiteral("Laptop"));
        EXPECT_EQ(record.direction, VelkTransferDirection::received);
        EXPECT_EQ(record.state, VelkTransferState::done);
    }
    // The file that could not be read counts as empty; the other keeps its size.
    QList<qint64> sizes;
    for (const VelkTransfer& record : center.items())
        sizes.append(record.total);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<qint64>{0, 5}));
}

// A file another device sends here is one record: moving while it arrives, then ended by how
// the arrival ended; its delivery, told afterwards, makes no second record.
TEST_F(TransferObserverTest, AnArrivingFileIsOneRecordThatMovesAndEndsWithIt) {
    observer.start();
    const auto arrive = [this](const QString& file, qint64 received, PeerArrival::State state) {
        emit reports.arriving(PeerArrival{QStringLiteral("Laptop"), file, received, 100, state});
    };
    const QString saved = dir.path() + QStringLiteral("/a.bin");
    const QString dropped = dir.path() + QStringLiteral("/b.bin");
    arrive(saved, 0, PeerArrival::State::moving);
    arrive(saved, 40, PeerArrival::State::moving);
    ASSERT_EQ(center.items().size(), 1);
    EXPECT_EQ(center.items().first().state, VelkTransferState::moving);
    EXPECT_EQ(center.items().first().bytes, 40);
    EXPECT_EQ(center.items().first().direction, VelkTransferDirection::received);
    EXPECT_EQ(center.items().first().device, QStringLiteral("Laptop"));

    arrive(saved, 100, PeerArrival::State::done);
    emit reports.received(QStringLiteral("Laptop"), {saved});
    drainEvents();
    ASSERT_EQ(center.items().size(), 1);
    EXPECT_EQ(center.items().first().state, VelkTransferState::done);
    EXPECT_EQ(center.items().first().bytes, 100);

    // One given up ends stopped; a stop of a file never seen arriving (a part an earlier run left)
    // makes nothing.
    arrive(dropped, 10, PeerArrival::State::moving);
    arrive(dropped, 0, PeerArrival::State::stopped);
    arrive(dir.path() + QStringLiteral("/old.bin"), 0, PeerArrival::State::stopped);
    ASSERT_EQ(center.items().size(), 2);
    EXPECT_EQ(center.items().first().name, QStringLiteral("b.bin"));
    EXPECT_EQ(center.items().first().state, VelkTransferState::stopped);
}

} // namespace
