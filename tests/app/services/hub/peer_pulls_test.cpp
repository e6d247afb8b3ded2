// Pulls of another device's files and folders into a local folder, both ends in one process on
// loopback: free names, hidden items left behind, one transfer record, nothing left of a stop.

#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/hub/peer_pulls.h"
#include "tests/app/services/hub/remote_device_fixture.h"

#include <QRegularExpression>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Checks a pull by what it leaves behind: the tree in the local folder, the single transfer
// record, the client's count of bytes still to come and the lines in the log. The tests wait for a
// pull to end before they return, so its callbacks may refer to locals of the test body. A stop is
// made from inside the pull: the progress callback raises a flag that the cancel callback reads.
class PeerPullsTest : public RemoteDeviceTest {
protected:
    void TearDown() override {
        // The sinks set by the log tests refer to a list in the test body, which has ended by now.
        // The sink goes first, so that nothing logged while the two ends close can reach that
        // list.
        LoggingService::setSink({});
        RemoteDeviceTest::TearDown();
    }
    PullOptions options() {
        PullOptions pull;
        pull.device = QStringLiteral("Desk");
        pull.transfers = &m_transfers;
        return pull;
    }
    VelkTransfer record() const {
        // The count is expected, not asserted, because an assertion that returns early needs a
        // void function. The empty case must then give a blank record, or first() would be called
        // on an empty list.
        const QList<VelkTransfer> items = m_transfers.items();
        EXPECT_EQ(items.size(), 1);
        return items.isEmpty() ? VelkTransfer{} : items.first();
    }
};

TEST_F(PeerPullsTest, AFileArrivesUnderAFreeNameWithOneRecord) {
    // The name is taken beforehand, so the pull has to choose "report (1).pdf", with the number
    // before the extension.
    put(m_local + "/report.pdf", "mine");
    const RemoteEntry entry{QStringLiteral("/report.pdf"), false, 3, {}};
    EXPECT_EQ(await(pullFromPeer(m_client, entry, m_local, options())), m_local + "/report (1).pdf");
    EXPECT_EQ(treeOf(m_local), (QStringList{"report (1).pdf", "report.pdf"}));
    const VelkTransfer pulled = record();
    EXPECT_EQ(pulled.direction, VelkTransferDirection::received);
    EXPECT_EQ(pulled.device, "Desk");
    EXPECT_EQ(pulled.state, VelkTransferState::done);
    EXPECT_EQ(pulled.bytes, 3);
}

TEST_F(PeerPullsTest, AFolderArrivesWholeWithoutItsHiddenItems) {
    // Even an empty folder of that name counts as taken: the pull goes to "Trip (1)" and does not
    // merge into it.
    QDir().mkpath(m_local + "/Trip");
    qint64 lastDone = -1;
    PullOptions pull = options();
    pull.onProgress = [&](qint64 done, qint64) { lastDone = done; };
    const RemoteEntry entry{QStringLiteral("/Trip"), true, 0, {}};
    EXPECT_EQ(await(pullFromPeer(m_client, entry, m_local, pull)), m_local + "/Trip (1)");
    // treeOf lists hidden items too, so one that slipped through would show here. "empty" must
    // arrive although the one file in it is hidden and stays behind.
    EXPECT_EQ(treeOf(m_local + "/Trip (1)"), (QStringList{"a.jpg", "day 2", "day 2/b.jpg", "day 2/c.jpg", "day 2/d.jpg", "day 2/e.jpg", "empty"}));
    // The total counts only the files that came.
    EXPECT_EQ(record().total, 70'006);
    EXPECT_EQ(record().bytes, 70'006);
    EXPECT_EQ(record().state, VelkTransferState::done);
    EXPECT_EQ(lastDone, 70'006);
}

TEST_F(PeerPullsTest, AStoppedFolderPullLeavesNothingAndItsRecordReadsStopped) {
    bool stop = false;
    PullOptions pull = options();
    pull.cancelled = [&] { return stop; };
    // The flag goes up at the first bytes reported and stays up, so the stop meets a pull that has
    // already received something.
    pull.onProgress = [&](qint64 done, qint64) { stop = stop || done > 0; };
    const RemoteEntry entry{QStringLiteral("/Trip"), true, 0, {}};
    EXPECT_THROW(await(pullFromPeer(m_client, entry, m_local, pull)), FileSystemException);
    EXPECT_TRUE(treeOf(m_local).isEmpty());
    EXPECT_EQ(record().state, VelkTransferState::stopped);
    EXPECT_GT(record().bytes, 0);
}

} // namespace

namespace {

// Every progress report of a pull holds what the client counted as still to come then.
struct LeftSeen {
    qint64 reached = 0;
    qint64 total = 0;
    qint64 left = 0;
};

TEST_F(PeerPullsTest, AFolderPullCountsEachByteStillToComeOnceAndEndsAtZero) {
    // Large enough to report while it runs, so its rest is counted while it is on the way.
    put(m_root + "/Big/big.bin", QByteArray(3 << 20, 'b'));
    put(m_root + "/Big/inner/small.txt", "small");
    QList<LeftSeen> seen;
    PullOptions pull = options();
    pull.onProgress = [&](qint64 done, qint64 total) { seen.append({done, total, m_client->pullBytesLeft()}); };
    const RemoteEntry entry{QStringLiteral("/Big"), true, 0, {}};
    await(pullFromPeer(m_client, entry, m_local, pull));
    ASSERT_FALSE(seen.isEmpty());
    // 3 << 20 is 3,145,728, and the 5 bytes of small.txt make 3,145,733. Both files must be
    // counted before either has brought a byte.
    EXPECT_EQ(seen.first().left, (3 << 20) + 5);
    bool sawRunningFile = false;
    for (const LeftSeen& report : seen) {
        EXPECT_EQ(report.left, report.total - report.reached) << report.reached;
        // 5 bytes reached could be small.txt alone, and 5 short of the total could be big.bin
        // alone. Strictly between the two, big.bin has begun and is not finished.
        sawRunningFile = sawRunningFile || (report.reached > 5 && report.reached < report.total - 5);
    }
    EXPECT_TRUE(sawRunningFile);
    EXPECT_EQ(m_client->pullBytesLeft(), 0);
    EXPECT_EQ(m_client->bytesLeft(), 0);
}

TEST_F(PeerPullsTest, AStoppedFolderPullLeavesNothingCounted) {
    put(m_root + "/Trip/big.bin", QByteArray(3 << 20, 'b'));
    bool stop = false;
    PullOptions pull = options();
    pull.cancelled = [&] { return stop; };
    pull.onProgress = [&](qint64 done, qint64) { stop = stop || done > 0; };
    const RemoteEntry entry{QStringLiteral("/Trip"), true, 0, {}};
    EXPECT_THROW(await(pullFromPeer(m_client, entry, m_local, pull)), FileSystemException);
    EXPECT_EQ(m_client->pullBytesLeft(), 0);
    EXPECT_EQ(m_client->bytesLeft(), 0);
}

TEST_F(PeerPullsTest, ALargeDownloadLeavesOneLineWithItsSpeedAndRoad) {
    put(m_root + "/big.bin", QByteArray(33 << 20, 'x'));
    QStringList lines;
    LoggingService::setSink([&lines](const LogRecord& record) {
        if (record.line.contains(QStringLiteral("[pull]")))
            lines.append(record.line);
    });
    QList<LeftSeen> seen;
    PullOptions pull = options();
    pull.onProgress = [&](qint64 done, qint64 total) { seen.append({done, total, m_client->pullBytesLeft()}); };
    const RemoteEntry entry{QStringLiteral("/big.bin"), false, 33 << 20, {}};
    await(pullFromPeer(m_client, entry, m_local, pull));
    for (const LeftSeen& report : seen)
        EXPECT_EQ(report.left, report.total - report.reached);
    EXPECT_EQ(m_client->pullBytesLeft(), 0);
    ASSERT_EQ(lines.size(), 1);
    // 33 << 20 is 34,603,008 bytes and must read as 33 MB, so a megabyte here is 1 << 20 bytes.
    // Time and speed differ from run to run, so just their form with one decimal is matched.
    static const QRegularExpression form(
        QStringLiteral(R"(\[pull\] big\.bin: 33 MB in \d+\.\d s = \d+\.\d MB/s \((Wi-Fi|Turbo for the rest)\)$)"));
    EXPECT_TRUE(form.match(lines.first()).hasMatch()) << lines.first().toStdString();
}

TEST_F(PeerPullsTest, ASmallDownloadLeavesNoPullLine) {
    QStringList lines;
    LoggingService::setSink([&lines](const LogRecord& record) {
        if (record.line.contains(QStringLiteral("[pull]")))
            lines.append(record.line);
    });
    const RemoteEntry entry{QStringLiteral("/report.pdf"), false, 3, {}};
    await(pullFromPeer(m_client, entry, m_local, options()));
    EXPECT_TRUE(lines.isEmpty());
}

} // namespace
