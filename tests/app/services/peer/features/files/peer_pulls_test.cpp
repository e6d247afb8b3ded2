// Pulls of another device's files and folders into a local folder, both ends in one process on
// loopback: free names, hidden items left behind, one transfer record, nothing left of a stop,
// and a pull taken up where a killed run of the program left it.

#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/download_resume.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/features/files/peer_pulls.h"
#include "app/services/transfers/download_resumes.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"

#include <QRegularExpression>

using namespace parvolan;
using namespace parvolan::test;

namespace {

QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PeerPullsTest : public RemoteDeviceTest {
protected:
    void TearDown() override {
        LoggingService::setSink({});
        RemoteDeviceTest::TearDown();
    }
    PullOptions options() {
        PullOptions pull;
        pull.device = QStringLiteral("Desk");
        pull.transfers = m_pulls.get();
        return pull;
    }
    VelkTransfer record() const {
        const QList<VelkTransfer> items = m_pulls->items();
        EXPECT_EQ(items.size(), 1);
        return items.isEmpty() ? VelkTransfer{} : items.first();
    }
};

TEST_F(PeerPullsTest, AFileArrivesUnderAFreeNameWithOneRecord) {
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
    QDir().mkpath(m_local + "/Trip");
    qint64 lastDone = -1;
    PullOptions pull = options();
    pull.onProgress = [&](qint64 done, qint64) { lastDone = done; };
    const RemoteEntry entry{QStringLiteral("/Trip"), true, 0, {}};
    EXPECT_EQ(await(pullFromPeer(m_client, entry, m_local, pull)), m_local + "/Trip (1)");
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
    EXPECT_EQ(seen.first().left, (3 << 20) + 5);
    bool sawRunningFile = false;
    for (const LeftSeen& report : seen) {
        EXPECT_EQ(report.left, report.total - report.reached) << report.reached;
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
    static const QRegularExpression form(
        QStringLiteral(R"(\[pull\] big\.bin: 33 MB in \d+\.\d s = \d+\.\d MB/s \((Wi-Fi|Turbo for the rest)\)$)"));
    EXPECT_TRUE(form.match(lines.first()).hasMatch()) << lines.first().toStdString();
}

TEST_F(PeerPullsTest, NothingAppearsUnderTheFinalNameUntilTheFileIsWhole) {
    const QByteArray content = pattern(3 << 20);
    put(m_root + "/big.bin", content);
    PullOptions pull = options();
    pull.download.stripes.smallest = qint64(1) << 40;
    QList<std::pair<bool, bool>> seen; // (final name there, part there) at each progress report
    pull.onProgress = [&](qint64, qint64) {
        seen.append({QFileInfo::exists(m_local + "/big.bin"), QFileInfo::exists(m_local + "/big.bin.part")});
    };
    const RemoteEntry entry{QStringLiteral("/big.bin"), false, content.size(), {}};
    EXPECT_EQ(await(pullFromPeer(m_client, entry, m_local, pull)), m_local + "/big.bin");
    ASSERT_FALSE(seen.isEmpty());
    for (const auto& [final, part] : std::as_const(seen)) {
        EXPECT_FALSE(final);
        EXPECT_TRUE(part);
    }
    EXPECT_EQ(readAll(m_local + "/big.bin"), content);
    EXPECT_EQ(treeOf(m_local), QStringList{"big.bin"});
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

// What a pull killed midway leaves: its part file holding `kept` bytes of `content`, a resume
// record saying `done` of them are written and, from an earlier version, an empty placeholder
// under the final name.
struct Leftover {
    qint64 kept = 0;
    qint64 done = 0;
    qint64 recordTotal = 0;
    bool placeholder = false;
};

class PeerPullResumeTest : public PeerPullsTest {
protected:
    static constexpr qint64 kSize = (3 << 20) + 4321;

    void SetUp() override {
        PeerPullsTest::SetUp();
        m_content = pattern(kSize);
        put(m_root + "/big.bin", m_content);
    }
    RemoteEntry listed() {
        const QList<RemoteEntry> entries = await(remoteList(m_client, QStringLiteral("/")));
        for (const RemoteEntry& entry : entries)
            if (entry.path == QStringLiteral("/big.bin"))
                return entry;
        ADD_FAILURE() << "no /big.bin in the listing";
        return {};
    }
    void leave(const Leftover& left, const RemoteEntry& entry) {
        if (left.placeholder)
            put(m_local + "/big.bin", {});
        put(m_local + "/big.bin.part", m_content.left(left.kept));
        DownloadResumeRecord record;
        record.finalPath = m_local + "/big.bin";
        record.device = resumeDeviceOf(*m_client);
        record.remotePath = entry.path;
        record.total = left.recordTotal;
        record.modified = entry.modified;
        record.done = left.done;
        ASSERT_TRUE(DownloadResumes::write(record));
    }
    // Pulls big.bin again and answers how far the download was at its first progress report.
    qint64 pullAgain(const RemoteEntry& entry, bool stripes) {
        PullOptions pull = options();
        if (stripes) {
            pull.download.stripes.piece = 256 << 10;
            pull.download.stripes.smallest = 1 << 20;
        } else {
            pull.download.stripes.smallest = qint64(1) << 40;
        }
        qint64 first = -1;
        pull.onProgress = [&](qint64 done, qint64) {
            if (first < 0)
                first = done;
        };
        EXPECT_EQ(await(pullFromPeer(m_client, entry, m_local, pull)), m_local + "/big.bin");
        return first;
    }

    QByteArray m_content;
};

TEST_F(PeerPullResumeTest, APullKilledMidwayGoesOnInItsPlaceFromTheRecordedBytes) {
    // The part holds more than the record vouches for: what lies beyond is fetched again.
    const qint64 done = 1'500'001;
    for (const auto& [stripes, placeholder] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(stripes ? "stripes" : "one read");
        SCOPED_TRACE(placeholder ? "an earlier version's placeholder" : "the part alone");
        const RemoteEntry entry = listed();
        leave({done + 300'000, done, kSize, placeholder}, entry);
        // The first bytes written came after the kept ones: only the rest was asked for.
        EXPECT_GT(pullAgain(entry, stripes), done);
        EXPECT_EQ(readAll(m_local + "/big.bin"), m_content);
        EXPECT_EQ(treeOf(m_local), QStringList{"big.bin"});
        EXPECT_FALSE(DownloadResumes::read(m_local + "/big.bin"));
        QFile::remove(m_local + "/big.bin");
    }
}

TEST_F(PeerPullResumeTest, ALeftoverOfAnotherFileStartsOverInTheSamePlace) {
    const qint64 done = 1'500'001;
    struct Case {
        const char* name;
        Leftover left;
        bool staleListing; // the pull is asked with the size the record knew, not the file's
    };
    const Case cases[] = {
        {"the listing names another size", {done, done, kSize - 10}, false},
        {"the part is shorter than the record", {done - 1, done, kSize}, false},
        {"the ranged answer names another total", {done, done, kSize - 10}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteEntry entry = listed();
        leave(c.left, entry);
        if (c.staleListing)
            entry.size = c.left.recordTotal;
        // The kept prefix is not the file's: every byte comes again, into the same name.
        EXPECT_LE(pullAgain(entry, false), 1 << 20);
        EXPECT_EQ(readAll(m_local + "/big.bin"), m_content);
        EXPECT_EQ(treeOf(m_local), QStringList{"big.bin"});
        EXPECT_FALSE(DownloadResumes::read(m_local + "/big.bin"));
        QFile::remove(m_local + "/big.bin");
    }
}

TEST_F(PeerPullResumeTest, AFailedDownloadRemovesItsRecordWithItsFiles) {
    // Many times what one turn of the event loop takes in, so the stop is seen midway however
    // fast or loaded the machine is.
    m_content = pattern(48 << 20);
    put(m_root + "/big.bin", m_content);
    bool stop = false;
    PullOptions pull = options();
    pull.download.stripes.smallest = qint64(1) << 40;
    // Looked at often enough to stop a file of a few MiB on loopback midway.
    pull.download.haltCheck = std::chrono::milliseconds(1);
    pull.cancelled = [&] { return stop; };
    bool recorded = false;
    pull.onProgress = [&](qint64, qint64) {
        // The running download keeps its record from the start.
        recorded = recorded || DownloadResumes::read(m_local + "/big.bin").has_value();
        stop = true;
    };
    EXPECT_THROW(await(pullFromPeer(m_client, listed(), m_local, pull)), FileSystemException);
    drainEvents();
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(treeOf(m_local).isEmpty());
    EXPECT_TRUE(DownloadResumes::all().isEmpty());
}

} // namespace
