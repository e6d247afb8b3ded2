/*
 * Pins down the wording of transfer rows and the way the list divides into running and finished
 * transfers. The first two tests feed hand-made transfers to the static text functions and compare
 * whole strings, so they need no store. The last test drives a real TransferCenter over a settings
 * file in a temporary directory and reads the result back through the rows object.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/transfers/velk_transfer_rows.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// The name and device are fixed: "Pixel" is what the expected detail lines repeat. The speed
// defaults to 0, which stands for no known speed and adds no "/s" part to a line.
VelkTransfer record(VelkTransferState state, VelkTransferDirection direction, qint64 bytes, qint64 total,
                    double speed = 0) {
    VelkTransfer transfer;
    transfer.name = QStringLiteral("photo.jpg");
    transfer.device = QStringLiteral("Pixel");
    transfer.state = state;
    transfer.direction = direction;
    transfer.bytes = bytes;
    transfer.total = total;
    transfer.speed = speed;
    return transfer;
}

// Expected texts go through formatSize too, so these tests hold the order of the parts and their
// separators, not how a number of bytes is written.
QString size(qint64 bytes) {
    return LocalFilesService::formatSize(bytes);
}

} // namespace

TEST(VelkTransferRows, DetailLinesSayWhereHowMuchAndHowFast) {
    using S = VelkTransferState;
    using D = VelkTransferDirection;
    struct Case {
        VelkTransfer transfer;
        QString detail;
    };
    // With only one of the two counts above zero, a moving transfer shows that one alone: 500 of 0
    // gives just 500, and 0 of 9000 gives just 9000. With both it shows "of" and the speed. A
    // finished transfer drops its speed even when one is set, and a stopped one shows the bytes
    // that arrived, even 0.
    const Case cases[] = {
        {record(S::moving, D::sent, 0, 0), "To Pixel"},
        {record(S::moving, D::received, 500, 0), "From Pixel · " + size(500)},
        {record(S::moving, D::received, 0, 9000), "From Pixel · " + size(9000)},
        {record(S::moving, D::sent, 3000, 9000, 1500),
         "To Pixel · " + size(3000) + " of " + size(9000) + " · " + size(1500) + "/s"},
        {record(S::done, D::sent, 9000, 9000, 1500), "To Pixel · " + size(9000)},
        {record(S::stopped, D::received, 0, 9000), "From Pixel · " + size(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkTransferRows::detailText(c.transfer), c.detail);
}

TEST(VelkTransferRows, StatusFollowsStateAndDirection) {
    using S = VelkTransferState;
    using D = VelkTransferDirection;
    struct Case {
        S state;
        D direction;
        QString text;
        QString tone;
    };
    const Case cases[] = {
        {S::moving, D::sent, "Sending", "text"},       {S::moving, D::received, "Receiving", "text"},
        {S::done, D::sent, "Sent", "success"},         {S::done, D::received, "Received", "success"},
        {S::stopped, D::sent, "Stopped", "warning"},   {S::stopped, D::received, "Stopped", "warning"},
    };
    for (const Case& c : cases) {
        // The counts stay at 1 of 2 bytes, so only state and direction differ between the cases.
        const VelkTransfer transfer = record(c.state, c.direction, 1, 2);
        EXPECT_EQ(VelkTransferRows::statusText(transfer), c.text);
        EXPECT_EQ(VelkTransferRows::statusTone(transfer), c.tone);
    }
}

TEST(VelkTransferRows, MovingAndHistorySplitAndClearingKeepsWhatMoves) {
    QTemporaryDir dir;
    // Locals are destroyed in reverse order, so the rows go before the center, the center before
    // the store, and the directory last. Keep this order when adding objects.
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    TransferCenter center(store);
    VelkTransferRows rows(center, nullptr);
    EXPECT_EQ(rows.subtitle(), "Files you send and receive");

    // begin() returns the id that update() and stop() take. This transfer is finished at 10 of 10
    // and lands in the history; the next is begun without a total and stays moving.
    const QString done = center.begin(QStringLiteral("a.txt"), QStringLiteral("Mac"), VelkTransferDirection::received, 10);
    center.update(done, 10, 10, VelkTransferState::done);
    const QString moving = center.begin(QStringLiteral("b.mov"), QStringLiteral("Mac"), VelkTransferDirection::received);
    center.update(moving, 0, 0);

    ASSERT_EQ(rows.moving().size(), 1);
    ASSERT_EQ(rows.history().size(), 1);
    const QVariantMap row = rows.moving().first().toMap();
    EXPECT_EQ(row.value("name").toString(), "b.mov");
    EXPECT_LT(row.value("progress").toDouble(), 0); // nothing known yet: indeterminate
    EXPECT_FALSE(row.value("canStop").toBool());     // a received file is never stopped here
    EXPECT_EQ(rows.subtitle(), "1 moving now");

    rows.clearHistory();
    EXPECT_EQ(rows.moving().size(), 1);
    EXPECT_TRUE(rows.history().isEmpty());
    // Refused although the transfer is still moving, in line with its canStop value of false.
    EXPECT_FALSE(rows.stop(moving));
    // The history's saves end before the store on this stack goes.
    test::await(center.flush());
}
