// Files between two programs' hubs on two hosts of one network segment, with the real ports:
// each side is one of these tests, run in its own host by tests/lan/hub_files_hosts.sh. They
// are disabled in ordinary runs, where there is no second host.

#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/lan_hub.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <iostream>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kLargeSize = 2LL * 1024 * 1024 * 1024;
constexpr qint64 kRestartSize = kLargeSize;

// Fills `path` with `size` bytes of cheap random data.
bool writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator64 generator(quint64(::getpid()));
    QByteArray block(8 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        generator.fillRange(reinterpret_cast<quint64*>(block.data()), block.size() / 8);
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// One program's hub, its transfer list and the observer between them, with the product's ports.
struct FilesDevice : LanHub {
    explicit FilesDevice(const QString& name)
        : LanHub(lanNotes(), name) {
        observer = std::make_unique<TransferObserver>(transfers, *features->inboxReports(), *sends, peerSends);
        observer->start();
    }
    bool allDone(VelkTransferDirection direction, int count) const {
        int done = 0;
        for (const VelkTransfer& record : transfers.items())
            done += record.direction == direction && record.state == VelkTransferState::done ? 1 : 0;
        return done == count;
    }

    std::unique_ptr<TransferObserver> observer;
};

// B: shows its code link, lets A in, approves its files and checks what landed.
TEST(HubFilesLanRole, DISABLED_Receiver) {
    ASSERT_FALSE(lanNotes().isEmpty());
    FilesDevice b(QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    QStringList asked;
    b.answerFiles([&asked](QString from, QList<InboxItem> items) -> Task<std::optional<InboxDecision>> {
        for (const InboxItem& item : items)
            asked.append(from + QLatin1Char(':') + item.name);
        co_return InboxDecision::accept;
    });
    const QString received = b.folder + QStringLiteral("/received");
    QDir().mkpath(received);
    QFile taken(received + QStringLiteral("/taken.txt"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("B's own");
    taken.close();
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));

    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-sent")).has_value(); }, 180'000));
    EXPECT_EQ(asked.size(), 3);
    const QStringList sums = readNote(QStringLiteral("a-sent"))->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(sums.size(), 3);
    EXPECT_EQ(sha256Of(received + QStringLiteral("/large.bin")), sums.at(0));
    EXPECT_EQ(sha256Of(received + QStringLiteral("/empty.txt")), sums.at(1));
    EXPECT_EQ(sha256Of(received + QStringLiteral("/taken (1).txt")), sums.at(2));
    EXPECT_EQ(QFileInfo(received + QStringLiteral("/empty.txt")).size(), 0);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("B's own"));
    EXPECT_EQ(QDir(received).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_TRUE(runUntil([&] { return b.allDone(VelkTransferDirection::received, 3); }, 10'000));
    leaveNote(QStringLiteral("b-checked"));
}

// A: connects from B's code link and sends it three files.
TEST(HubFilesLanRole, DISABLED_Sender) {
    FilesDevice a(QStringLiteral("A"));
    const QString large = a.folder + QStringLiteral("/files/large.bin");
    const QString empty = a.folder + QStringLiteral("/files/empty.txt");
    const QString taken = a.folder + QStringLiteral("/files/taken.txt");
    {
        ASSERT_TRUE(writeRandomFile(large, kLargeSize));
        QFile(empty).open(QIODevice::WriteOnly);
        QFile other(taken);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("A's file of the same name");
    }
    await(a.hub->startNearby());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 30'000));
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    const std::shared_ptr<SecurePeerClient> client = await(connecting.future());
    ASSERT_TRUE(client);
    std::optional<SendTarget> target;
    for (const SendTarget& candidate : a.sends->sendTargets())
        if (candidate.connected && candidate.device && candidate.device->client == client)
            target = candidate;
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->canReceive);
    qint64 lastSent = -1;
    qint64 lastTotal = -1;
    await(a.sends->send(*target, {large, empty, taken}, {}, [&](qint64 sent, qint64 total) {
              lastSent = sent;
              lastTotal = total;
          }),
          170'000);
    EXPECT_EQ(lastTotal, kLargeSize + 25);
    EXPECT_EQ(lastSent, lastTotal);
    EXPECT_TRUE(runUntil([&] { return a.allDone(VelkTransferDirection::sent, 3); }, 10'000));
    leaveNote(QStringLiteral("a-sent"), sha256Of(large) + QLatin1Char('\n') + sha256Of(empty) + QLatin1Char('\n') +
                                            sha256Of(taken) + QLatin1Char('\n'));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-checked")).has_value(); }, 60'000));
}

// B, first life: lets A in for good ("always"), so A's later pairings are proven and let in
// without asking; approves A's file and runs until tests/lan/hub_files_restart_hosts.sh kills
// it with SIGKILL at a random point of the file.
TEST(HubFilesLanRole, DISABLED_RestartReceiver) {
    ASSERT_FALSE(lanNotes().isEmpty());
    FilesDevice b(QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        PeerGrant grant;
        grant.always = true;
        co_return grant;
    };
    b.answerFiles([](QString, QList<InboxItem>) -> Task<std::optional<InboxDecision>> { co_return InboxDecision::accept; });
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-pid"), QString::number(::getpid()));
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-id")).has_value(); }, 60'000));
    const QString aId = *readNote(QStringLiteral("a-id"));
    // Trusted once its certificate is on disk: the next run reads it from there.
    const auto trusted = [&] {
        const std::optional<KnownDevice> a = b.known.byId(aId);
        QFile saved(b.folder + QStringLiteral("/settings.json"));
        return a && a->fp && a->allow && saved.open(QIODevice::ReadOnly) && saved.readAll().contains(a->fp->toUtf8());
    };
    ASSERT_TRUE(runUntil(trusted, 60'000));
    leaveNote(QStringLiteral("b-trusts-a"));
    runUntil([] { return false; }, 280'000);
    ADD_FAILURE() << "B was not killed";
}

// B, started again over the same folders: A comes back by itself and the file ends whole,
// without a second question to the owner.
TEST(HubFilesLanRole, DISABLED_RestartReceiverAgain) {
    FilesDevice b(QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return std::nullopt;
    };
    QStringList asked;
    b.answerFiles([&asked](QString from, QList<InboxItem>) -> Task<std::optional<InboxDecision>> {
        asked.append(from);
        co_return InboxDecision::accept;
    });
    await(b.hub->startNearby());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("a-sent")).has_value(); }, 240'000));
    const QString received = b.folder + QStringLiteral("/received");
    EXPECT_EQ(sha256Of(received + QStringLiteral("/large.bin")), readNote(QStringLiteral("a-sent"))->trimmed());
    EXPECT_EQ(QDir(received).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("large.bin")});
    EXPECT_TRUE(asked.isEmpty());
    // The notes go once the last answer is on its way, which A may have read first.
    EXPECT_TRUE(runUntil(
        [&] { return QDir(b.folder + QStringLiteral("/state/inbox-parts")).entryList(QDir::Files).isEmpty(); },
        10'000));
    leaveNote(QStringLiteral("b-checked"));
}

// A: sends one large file to B, whose program is killed and started again meanwhile; the send
// waits for B and goes on from what B held.
TEST(HubFilesLanRole, DISABLED_RestartSender) {
    FilesDevice a(QStringLiteral("A"));
    const QString large = a.folder + QStringLiteral("/files/large.bin");
    ASSERT_TRUE(writeRandomFile(large, kRestartSize));
    await(a.hub->startNearby());
    leaveNote(QStringLiteral("a-size"), QString::number(kRestartSize));
    leaveNote(QStringLiteral("a-id"), a.known.selfId().value_or(QString()));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 30'000));
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    const std::shared_ptr<SecurePeerClient> client = await(connecting.future());
    ASSERT_TRUE(client);
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-trusts-a")).has_value(); }, 60'000));
    std::optional<SendTarget> target;
    for (const SendTarget& candidate : a.sends->sendTargets())
        if (candidate.connected && candidate.device && candidate.device->client == client)
            target = candidate;
    ASSERT_TRUE(target);
    QList<qint64> positions;
    await(a.sends->send(*target, {large}, {}, [&](qint64 sent, qint64) { positions.append(sent); }), 240'000);
    qint64 resent = 0;
    for (qsizetype i = 1; i < positions.size(); ++i)
        resent += std::max<qint64>(0, positions.at(i - 1) - positions.at(i));
    std::cout << "sent again after the restart: " << resent << " bytes" << std::endl;
    // B was killed partway through the file: the send went on from what B held, and only what
    // B's system had acknowledged and B had not yet written went again: at most one 4 MiB piece
    // gathered for its disk and its receive buffer, which the system grows with the link's rate
    // (a busy B reads late). A send that started over would send nearly the whole file again.
    EXPECT_GT(positions.size(), 2);
    EXPECT_LE(resent, 4 * 1024 * 1024 + test::largestTcpBuffer("tcp_rmem"));
    EXPECT_EQ(positions.last(), kRestartSize);
    leaveNote(QStringLiteral("a-sent"), sha256Of(large) + QLatin1Char('\n'));
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-checked")).has_value(); }, 60'000));
}

} // namespace
