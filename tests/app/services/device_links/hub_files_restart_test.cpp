// Files between two hubs when the receiving program ends and starts again: a send goes on from what
// the receiver held, files saved before the end still count for their offer, and what an earlier
// run left is taken back only by its own sender or swept.

#include "tests/app/services/device_links/hub_files_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace parvolan::test {

// A's send of a large file to B, once B's program ended mid-file and A waits for it to come back.
// `stop` is the send's stop question.
std::optional<Task<void>> HubFilesTest::sendThatWaitsForB(const bool& stop) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const QString file = makeFile(QStringLiteral("waiting.bin"), 100 * 1024 * 1024);
    auto broke = std::make_shared<bool>(false);
    auto sending = m_a->sends->send(targetB(), {file}, [&stop] { return stop; }, [this, broke](qint64 sent, qint64) {
        if (!*broke && sent >= 20 * 1024 * 1024) {
            *broke = true;
            QTimer::singleShot(0, [this] { m_b.reset(); });
        }
    });
    if (!runUntil([&] { return *broke && !m_b; }, 30'000)) {
        ADD_FAILURE() << "B did not end";
        return std::nullopt;
    }
    // B stays away: the send waits for it.
    runUntil([] { return false; }, 1'000);
    if (sending.isReady()) {
        ADD_FAILURE() << "the send did not wait for B";
        return std::nullopt;
    }
    return sending;
}

} // namespace parvolan::test

namespace {

TEST_F(HubFilesTest, AReceiverStartedAgainMidFileTakesTheSendBackFromWhatItHeld) {
    // As restartB does, before the file starts: see there.
    connectForARestart();
    constexpr qint64 kSmall = 1000;
    constexpr qint64 kSize = 100 * 1024 * 1024;
    // B ends once A has handed over 40 % of the large file. What B held by then is that, less
    // what was still on its way. The send must go on from there, never from the start.
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    const QString small = makeFile(QStringLiteral("before.txt"), kSmall);
    const QString file = makeFile(QStringLiteral("restart.bin"), kSize);
    QList<qint64> positions;
    bool broke = false;
    auto sending = m_a->sends->send(targetB(), {small, file}, {}, [&](qint64 sent, qint64) {
        positions.append(sent);
        if (!broke && sent >= kSmall + kSize * 2 / 5) {
            broke = true;
            // B's program ends mid-file: no goodbye, no answer.
            QTimer::singleShot(0, [this] { m_b.reset(); });
        }
    });
    ASSERT_TRUE(runUntil([&] { return broke && !m_b; }, 30'000));
    ASSERT_FALSE(sending.isReady()) << "the file went whole before B could end";
    startB();
    m_b->ownerAnswers(InboxDecision::accept);
    QList<QStringList> received;
    // Reports that come after the body reach nobody: the listening goes before `received`.
    QObject listening;
    QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString, QStringList paths) { received.append(paths); });
    await(std::move(sending), 90'000);

    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/restart.bin")), sha256Of(file));
    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/before.txt")), sha256Of(small));
    EXPECT_EQ(m_b->receivedNames(), (QStringList{QStringLiteral("before.txt"), QStringLiteral("restart.bin")}));
    // The owner approved the offer once; the restarted B did not ask again.
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    // The notes go once the last answer is on its way.
    EXPECT_TRUE(runUntil([&] { return QDir(m_b->records()).entryList(QDir::Files).isEmpty(); }));
    // The file saved before the break still belongs to the offer, which ends whole (a bound for
    // a loaded machine: the report comes once the restarted inbox closes the grant).
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }, 60'000));
    EXPECT_EQ(received.first(), (QStringList{m_b->received() + QStringLiteral("/before.txt"),
                                             m_b->received() + QStringLiteral("/restart.bin")}));
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 0);
    // Every step back of the position; the largest is the break, and where it landed is where
    // the send went on from.
    qint64 resent = 0;
    qint64 largestBack = 0;
    std::optional<qint64> wentOnFrom;
    for (qsizetype i = 1; i < positions.size(); ++i) {
        const qint64 back = positions.at(i - 1) - positions.at(i);
        if (back > 0) {
            resent += back;
            if (back > largestBack) {
                largestBack = back;
                wentOnFrom = positions.at(i);
            }
        }
    }
    // What B's system had acknowledged and B had not yet written when it ended goes again: what
    // B gathered for its disk (at most one 4 MiB piece) and its receive buffer, which the system
    // grows with the link's rate up to its own limit. Where the send went on from (below) is what
    // tells a resume from what B held from one that starts over.
    RecordProperty("resent_bytes", QString::number(resent).toStdString());
    std::cout << "sent again after the restart: " << resent << " bytes" << std::endl;
    EXPECT_LE(resent, kPiece + largestTcpBuffer("tcp_rmem"));
    // The same bytes bound where it went on from: B can hold no more than what A had handed over
    // less those. A send that started over goes on from below the small file's end.
    if (wentOnFrom) {
        EXPECT_GE(*wentOnFrom, kSmall + kSize * 2 / 5 - kPiece - largestTcpBuffer("tcp_rmem"));
        EXPECT_GT(*wentOnFrom, kSmall);
    }
    EXPECT_GT(positions.size(), 2);
}

// B ends the moment the first file of two took its name, before it took its next step: the
// answer never reached A, so A asks the restarted B, where the saved file must still count for
// the offer; the send then goes on with the second, and the offer ends with both.
TEST_F(HubFilesTest, AReceiverEndedJustAsAFileWasSavedStillCountsIt) {
    connectForARestart();
    constexpr qint64 kSmall = 1000;
    const QString small = makeFile(QStringLiteral("first.txt"), kSmall);
    const QString large = makeFile(QStringLiteral("second.bin"), 64 * 1024 * 1024);
    const QString saved = m_b->received() + QStringLiteral("/first.txt");
    auto sending = m_a->sends->send(targetB(), {small, large});
    ASSERT_TRUE(restartBOnceSaved(saved, kSmall));
    QList<QStringList> received;
    // Reports that come after the body reach nobody: the listening goes before `received`.
    QObject listening;
    QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString, QStringList paths) { received.append(paths); });
    await(std::move(sending), 90'000);
    EXPECT_EQ(sha256Of(saved), sha256Of(small));
    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/second.bin")), sha256Of(large));
    EXPECT_EQ(m_b->receivedNames(), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.bin")}));
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }, 30'000));
    EXPECT_EQ(received.first(), (QStringList{saved, m_b->received() + QStringLiteral("/second.bin")}));
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 0);
    EXPECT_TRUE(runUntil([&] { return QDir(m_b->records()).entryList(QDir::Files).isEmpty(); }));
}

// The same for the offer's last file: the offer ended with it, but its sender never heard.
TEST_F(HubFilesTest, AReceiverEndedJustAsTheLastFileWasSavedStillAnswersForIt) {
    connectForARestart();
    constexpr qint64 kSize = 1000;
    const QString only = makeFile(QStringLiteral("only.txt"), kSize);
    const QString saved = m_b->received() + QStringLiteral("/only.txt");
    auto sending = m_a->sends->send(targetB(), {only});
    ASSERT_TRUE(restartBOnceSaved(saved, kSize));
    await(std::move(sending), 60'000);
    EXPECT_EQ(sha256Of(saved), sha256Of(only));
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("only.txt")});
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    // Ended before it answered (as a rule; on a loaded machine B may have answered within the turn
    // that saved the file), the restarted B holds the ended offer with its note until its time
    // runs out, for a sender that asks late; never the one without the other.
    EXPECT_EQ(QDir(m_b->records()).entryList(QDir::Files).size(), m_b->feature<InboxFeature>()->grantCount());
}

TEST_F(HubFilesTest, AnOfferTakenBackAfterARestartCountsTheFilesSavedBeforeIt) {
    connect();
    // B's earlier run saved the first file of a two-file offer and held 1000 bytes of the second.
    const QString first = savedFirstFile();
    const QString second = m_b->received() + QStringLiteral("/second.bin");
    {
        QFile(second).open(QIODevice::WriteOnly);
        QFile part(second + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(QByteArray(1000, 'h'));
    }
    PartRecord record;
    record.part = QStringLiteral("4444444444444444");
    record.grant = QString(64, QLatin1Char('a'));
    record.index = 1;
    record.file = second;
    record.files = {{0, InboxItem{QStringLiteral("first.txt"), 3}}, {1, InboxItem{QStringLiteral("second.bin"), 1500}}};
    record.saved = {{0, first}};
    QList<QStringList> received;
    const QObject listening;
    ASSERT_NO_FATAL_FAILURE(restartWithRecord(record, received, listening));

    // The saved file's own part is gone (the break lost its answer), but asked by its offer and
    // position it reads saved, so its sender counts it delivered; a stranger's offer does not.
    const auto fileOf = [](const QString& grant, int i) {
        QUrlQuery file;
        file.addQueryItem(QStringLiteral("grant"), grant);
        file.addQueryItem(QStringLiteral("i"), QString::number(i));
        return file;
    };
    const QString lost = QStringLiteral("5555555555555555");
    const std::pair<int, QJsonObject> saved = askPart(*m_client, lost, fileOf(record.grant, 0));
    EXPECT_EQ(saved.first, 200);
    EXPECT_EQ(saved.second.value(QStringLiteral("have")).toInteger(), 3);
    EXPECT_TRUE(saved.second.value(QStringLiteral("saved")).toBool());
    EXPECT_EQ(askPart(*m_client, lost).first, 404);
    EXPECT_EQ(askPart(*m_client, lost, fileOf(QString(64, QLatin1Char('b')), 0)).first, 404);
    EXPECT_EQ(askPart(*m_client, QStringLiteral("6666666666666666"), fileOf(record.grant, 1)).first, 404);
    // The saved file is done under the offer: it is not taken again.
    EXPECT_EQ(uploadPart(*m_client, record.grant, 0, QStringLiteral("5555555555555555"), 0, "one").first, 403);
    EXPECT_EQ(uploadPart(*m_client, record.grant, 1, record.part, 1000, QByteArray(500, 's')).first, 200);
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), (QStringList{first, second}));
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 0);
    EXPECT_TRUE(runUntil([&] { return QDir(m_b->records()).entryList(QDir::Files).isEmpty(); }));
}

// B's earlier run saved the first file of two and ended before the second had a part: the offer
// comes back with the first file's note, and the second, never begun, goes from its first byte
// instead of failing the whole offer; a file that has a part kept from that run is not.
TEST_F(HubFilesTest, AFileNeverBegunBeforeARestartGoesFromItsFirstByte) {
    connect();
    const QString first = savedFirstFile();
    const QString second = m_b->received() + QStringLiteral("/second.bin");
    PartRecord record;
    record.part = QStringLiteral("7777777777777777");
    record.grant = QString(64, QLatin1Char('c'));
    record.index = 0;
    record.file = first;
    record.files = {{0, InboxItem{QStringLiteral("first.txt"), 3}}, {1, InboxItem{QStringLiteral("second.bin"), 500}}};
    QList<QStringList> received;
    const QObject listening;
    ASSERT_NO_FATAL_FAILURE(restartWithRecord(record, received, listening));

    QUrlQuery file;
    file.addQueryItem(QStringLiteral("grant"), record.grant);
    file.addQueryItem(QStringLiteral("i"), QStringLiteral("1"));
    const QString fresh = QStringLiteral("8888888888888888");
    const std::pair<int, QJsonObject> unbegun = askPart(*m_client, fresh, file);
    EXPECT_EQ(unbegun.first, 200);
    EXPECT_EQ(unbegun.second.value(QStringLiteral("have")).toInteger(-1), 0);
    // Without the offer and position the key is simply unknown.
    EXPECT_EQ(askPart(*m_client, fresh).first, 404);
    EXPECT_EQ(uploadPart(*m_client, record.grant, 1, fresh, 0, QByteArray(500, 's')).first, 200);
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), (QStringList{first, second}));
    EXPECT_EQ(QFileInfo(second).size(), 500);
}

TEST_F(HubFilesTest, PartsLeftByAnEarlierRunAreSweptOnceAbandonedAndTakenOnlyByTheirOwnDevice) {
    connect();
    const std::optional<QString> aId = m_a->known->selfId();
    ASSERT_TRUE(aId);
    const QByteArray held(1000, 'h');
    // Half files as B's earlier run left them: the empty reservation, the ".part" and its note.
    const auto plant = [&](const QString& name, const QString& device, const QString& part, qint64 age) {
        QDir().mkpath(m_b->received());
        const QString final = m_b->received() + QLatin1Char('/') + name;
        QFile(final).open(QIODevice::WriteOnly);
        QFile bytes(final + QStringLiteral(".part"));
        EXPECT_TRUE(bytes.open(QIODevice::WriteOnly));
        bytes.write(held);
        bytes.flush(); // a later flush would make the file new again
        bytes.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime);
        bytes.close();
        PartRecord record;
        record.device = device;
        record.part = part;
        record.grant = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
        record.index = 0;
        record.file = final;
        record.files = {{0, InboxItem{name, 1500}}};
        record.expires = QDateTime::currentDateTimeUtc().addSecs(600);
        PartRecords(m_b->records()).write(record);
        return record.grant;
    };
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString stale = QStringLiteral("1111111111111111");
    const QString mine = QStringLiteral("2222222222222222");
    const QString theirs = QStringLiteral("3333333333333333");
    plant(QStringLiteral("old.bin"), *aId, stale, 600);
    const QString myGrant = plant(QStringLiteral("mine.bin"), *aId, mine, 0);
    const QString theirGrant = plant(QStringLiteral("theirs.bin"), other, theirs, 0);
    restartB();
    m_b->ownerAnswers(InboxDecision::accept);
    m_client = await(m_a->pairing->connect(m_b->codeLink()).future());
    ASSERT_TRUE(m_client);

    // Abandoned: swept with its note; the fresh ones wait for their senders.
    EXPECT_EQ(m_b->receivedNames(), (QStringList{QStringLiteral("mine.bin"), QStringLiteral("mine.bin.part"),
                                                 QStringLiteral("theirs.bin"), QStringLiteral("theirs.bin.part")}));
    EXPECT_EQ(QDir(m_b->records()).entryList(QDir::Files).size(), 2);
    // Another device's part and approval are not A's to take, by either route.
    EXPECT_EQ(askPart(*m_client, theirs).first, 404);
    EXPECT_EQ(uploadPart(*m_client, theirGrant, 0, theirs, 1000, QByteArray(500, 't')).first, 403);
    EXPECT_EQ(askPart(*m_client, stale).first, 404);
    // A's own goes on from what B held, under the approval given before the restart.
    EXPECT_EQ(askPart(*m_client, mine).second.value(QStringLiteral("have")).toInt(), 1000);
    EXPECT_EQ(uploadPart(*m_client, myGrant, 0, mine, 1000, QByteArray(500, 'm')).first, 200);
    QFile saved(m_b->received() + QStringLiteral("/mine.bin"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), held + QByteArray(500, 'm'));
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    EXPECT_TRUE(runUntil([&] { return QDir(m_b->records()).entryList(QDir::Files).size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(m_b->received() + QStringLiteral("/theirs.bin.part")));
}

TEST_F(HubFilesTest, AStopWhileWaitingForTheReceiverToComeBackEndsTheSendAtOnce) {
    bool stop = false;
    auto sending = sendThatWaitsForB(stop);
    ASSERT_TRUE(sending);
    stop = true;
    QElapsedTimer took;
    took.start();
    EXPECT_THROW(await(std::move(*sending), 10'000), SendStopped);
    EXPECT_LT(took.elapsed(), 5'000);
}

// Disconnecting the device (as quitting does for every device) means it is not connected again
// by itself this run: nothing is left to wait for.
TEST_F(HubFilesTest, DisconnectingTheReceiverWhileWaitingForItEndsTheSendAtOnce) {
    const bool stop = false;
    auto sending = sendThatWaitsForB(stop);
    ASSERT_TRUE(sending);
    const QList<ConnectedDevice> devices = m_a->hub->devices();
    const auto b = std::find_if(devices.begin(), devices.end(),
                                [](const ConnectedDevice& row) { return row.name == QStringLiteral("B"); });
    ASSERT_NE(b, devices.end());
    m_a->hub->disconnect(*b);
    QElapsedTimer took;
    took.start();
    EXPECT_ANY_THROW(await(std::move(*sending), 10'000));
    EXPECT_LT(took.elapsed(), 5'000);
}

} // namespace
