// A download of a large file between two programs' hubs on two hosts, in stripes, across a
// SIGKILL of the device that holds the file (tests/lan/hub_pull_restart_hosts.sh) or of the one
// that downloads it (tests/lan/hub_pull_downloader_restart_hosts.sh): each side is one of these
// tests, run in its own host by the script. They are disabled in ordinary runs, where there is
// no second host.

#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_stripes.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/files/peer_pulls.h"
#include "app/services/transfers/download_resumes.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/lan_hub.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kPullSize = 2LL << 30;

// B makes the file (every MiB different, so a piece written at the wrong offset shows) and
// lets A in for good.
void offerBigFile(LanHub& b) {
    const QString big = b.folder + QStringLiteral("/files/big.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        for (qint64 n = 0; n < kPullSize / block.size(); ++n) {
            std::memcpy(block.data(), &n, sizeof n);
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    leaveNote(QStringLiteral("b-sha"), sha256Of(big));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        PeerGrant grant;
        grant.always = true;
        co_return grant;
    };
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-pid"), QString::number(::getpid()));
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-id")).has_value(); }, 60'000));
    const QString aId = *readNote(QStringLiteral("a-id"));
    const auto trusted = [&] {
        const std::optional<KnownDevice> a = b.known.byId(aId);
        QFile saved(b.folder + QStringLiteral("/settings.json"));
        return a && a->fp && a->allow && saved.open(QIODevice::ReadOnly) && saved.readAll().contains(a->fp->toUtf8());
    };
    ASSERT_TRUE(runUntil(trusted, 60'000));
    leaveNote(QStringLiteral("b-trusts-a"));
}

// B, first life: offers the file and runs until the script kills it with SIGKILL.
TEST(HubPullLanRole, DISABLED_Owner) {
    ASSERT_FALSE(lanNotes().isEmpty());
    LanHub b(lanNotes(), QStringLiteral("B"));
    offerBigFile(b);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    runUntil([] { return false; }, 280'000);
    ADD_FAILURE() << "B was not killed";
}

// B, one life: offers the file until A, killed and started again, has it whole.
TEST(HubPullLanRole, DISABLED_OwnerStays) {
    ASSERT_FALSE(lanNotes().isEmpty());
    LanHub b(lanNotes(), QStringLiteral("B"));
    offerBigFile(b);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-done")).has_value(); }, 360'000));
}

// B, started again over the same folders: A comes back by itself, without a second question.
TEST(HubPullLanRole, DISABLED_OwnerAgain) {
    LanHub b(lanNotes(), QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return std::nullopt;
    };
    await(b.hub->startNearby());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-done")).has_value(); }, 240'000));
}

// A: fetches B's file in stripes; B is killed and started again meanwhile, and the download
// waits for it and goes on with the pieces that were left.
TEST(HubPullLanRole, DISABLED_Puller) {
    LanHub a(lanNotes(), QStringLiteral("A"));
    await(a.hub->startNearby());
    leaveNote(QStringLiteral("a-id"), a.known.selfId().value_or(QString()));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 120'000));
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    const std::shared_ptr<SecurePeerClient> client = await(connecting.future());
    ASSERT_TRUE(client);
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-trusts-a")).has_value(); }, 60'000));
    ASSERT_TRUE(client->peerFeatures().contains(QStringLiteral("stripes")));
    const QString fingerprint = client->fingerprint();
    DeviceSends* sends = a.sends.get();
    DownloadOptions options;
    options.stripes.deviceClient = [sends, fingerprint](const std::shared_ptr<SecurePeerClient>&)
        -> std::optional<std::shared_ptr<SecurePeerClient>> {
        for (const SendTarget& target : sends->sendTargets())
            if (target.device && target.device->client && target.device->client->fingerprint() == fingerprint)
                return target.device->client;
        return std::shared_ptr<SecurePeerClient>();
    };
    bool told = false;
    options.onProgress = [&told](qint64 received, qint64 total) {
        if (!told && total > 0 && received * 5 >= total * 2) {
            told = true;
            leaveNote(QStringLiteral("a-40"));
        }
    };
    const QString local = a.folder + QStringLiteral("/big.bin");
    await(download(client, QStringLiteral("/big.bin"), local, options), 280'000);
    EXPECT_TRUE(told);
    EXPECT_EQ(QFileInfo(local).size(), kPullSize);
    EXPECT_EQ(sha256Of(local), readNote(QStringLiteral("b-sha")).value_or(QString()));
    leaveNote(QStringLiteral("a-done"));
}

// Both lives of A keep their resume records in the same data folder, as one program would.
void shareAsData() {
    const QString data = lanNotes() + QStringLiteral("/A-data");
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
}

RemoteEntry bigEntryOf(const std::shared_ptr<SecurePeerClient>& client) {
    for (const RemoteEntry& entry : await(remoteList(client, QStringLiteral("/"))))
        if (entry.path.endsWith(QStringLiteral("big.bin")))
            return entry;
    ADD_FAILURE() << "B lists no big.bin";
    return {};
}

// A, first life: pulls B's file into its folder and is killed with SIGKILL at 40 %.
TEST(HubPullLanRole, DISABLED_PullerKilled) {
    shareAsData();
    LanHub a(lanNotes(), QStringLiteral("A"));
    await(a.hub->startNearby());
    leaveNote(QStringLiteral("a-id"), a.known.selfId().value_or(QString()));
    leaveNote(QStringLiteral("a-pid"), QString::number(::getpid()));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 120'000));
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    const std::shared_ptr<SecurePeerClient> client = await(connecting.future());
    ASSERT_TRUE(client);
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-trusts-a")).has_value(); }, 60'000));
    leaveNote(QStringLiteral("b-fp"), client->fingerprint());
    PullOptions options;
    bool told = false;
    options.onProgress = [&told](qint64 received, qint64 total) {
        if (!told && total > 0 && received * 5 >= total * 2) {
            told = true;
            leaveNote(QStringLiteral("a-40"));
        }
    };
    QDir().mkpath(a.folder + QStringLiteral("/pulls"));
    await(pullFromPeer(client, bigEntryOf(client), a.folder + QStringLiteral("/pulls"), options), 280'000);
    ADD_FAILURE() << "A was not killed";
}

// A, started again over the same folders: the same pull lands under the same name, fetching
// again only what lay past the recorded prefix.
TEST(HubPullLanRole, DISABLED_PullerAgain) {
    shareAsData();
    LanHub a(lanNotes(), QStringLiteral("A"));
    await(a.hub->startNearby());
    const QString fingerprint = readNote(QStringLiteral("b-fp")).value_or(QString());
    std::shared_ptr<SecurePeerClient> client;
    DeviceSends* sends = a.sends.get();
    const auto found = [&] {
        for (const SendTarget& target : sends->sendTargets())
            if (target.device && target.device->client && target.device->client->fingerprint() == fingerprint)
                client = target.device->client;
        return client != nullptr;
    };
    if (!runUntil(found, 60'000)) {
        const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
        client = await(connecting.future());
    }
    ASSERT_TRUE(client);

    const QString pulls = a.folder + QStringLiteral("/pulls");
    const QString local = pulls + QStringLiteral("/big.bin");
    const std::optional<DownloadResumeRecord> record = DownloadResumes::read(local);
    ASSERT_TRUE(record);
    struct stat part {};
    const QByteArray partPath = QFile::encodeName(local + QStringLiteral(".part"));
    ASSERT_EQ(::stat(partPath.constData(), &part), 0);
    // What the killed run had written past the recorded prefix is fetched again.
    const qint64 again = std::max<qint64>(0, qint64(part.st_blocks) * 512 - record->done);
    // The bytes on disk from the start up to the first hole: the prefix the record follows.
    const int partFd = ::open(partPath.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(partFd, 0);
    const qint64 whole = ::lseek(partFd, 0, SEEK_HOLE);
    ::close(partFd);
    ASSERT_GE(whole, 0);
    std::cout << "hub_pull_downloader_restart: " << record->done / (1 << 20) << " MiB kept of "
              << whole / (1 << 20) << " MiB whole on disk, " << again / (1 << 20) << " MiB fetched again"
              << std::endl;

    PullOptions options;
    qint64 first = -1;
    options.onProgress = [&first](qint64 received, qint64) {
        if (first < 0)
            first = received;
    };
    const QString pulled = await(pullFromPeer(client, bigEntryOf(client), pulls, options), 280'000);
    EXPECT_EQ(pulled, local);
    EXPECT_EQ(QDir(pulls).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});
    EXPECT_GT(first, record->done);
    // The record follows the written prefix: a run that kept it rarely, or only at the start,
    // would leave it hundreds of MiB behind the whole bytes on disk. It lags by a step, what the
    // socket threads wrote that the lanes had not counted yet, and what came in while one record
    // was being written and made durable (29 MiB on an idle machine, 148 MiB at 890 MB/s on a
    // loaded one, where one record's write took about a sixth of a second). What lies past the first hole is the pieces
    // other lanes finished while one lane was still on an earlier piece: that grows with how
    // unevenly a loaded machine serves the lanes (52 MiB, then 152 MiB seen on busy runs), and
    // nothing in the striping bounds it, so it is told above and not held to a number. A read at
    // the prefix's edge is counted once it is whole, and reads are wide while much is left: the
    // widest read adds what it has beyond a narrow one.
    const StripeOptions stripes;
    EXPECT_LE(whole - record->done, (qint64(256) << 20) + stripes.widest - stripes.piece);
    EXPECT_EQ(QFileInfo(local).size(), kPullSize);
    EXPECT_EQ(sha256Of(local), readNote(QStringLiteral("b-sha")).value_or(QString()));
    EXPECT_FALSE(DownloadResumes::read(local));
    leaveNote(QStringLiteral("a-done"));
}

} // namespace
