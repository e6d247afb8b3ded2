// Files between two hubs in one process on loopback: offers, the owner's answer, refusals,
// free names, progress, stopping and resuming after a break.

#include "app/core/store/settings_store.h"
#include "app/platform/exit_sequence.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/inbox/part_records.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <iostream>

#include <QCoroTimer>

#include <optional>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// The most the system lets one connection's receive buffer grow to (the last of tcp_rmem's three).
qint64 largestReceiveBuffer() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    if (!file.open(QIODevice::ReadOnly))
        return 6 * 1024 * 1024; // the stock kernel's
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields.at(2).toLongLong() : 6 * 1024 * 1024;
}

void writeRandom(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        ASSERT_EQ(file.write(block.constData(), n), n);
        left -= n;
    }
}

// One "/inbox-file" request from `client`: its status and answer text.
std::pair<int, QString> uploadPart(SecurePeerClient& client, const QString& grant, int i, const QString& part,
                                   qint64 offset, QByteArray bytes) {
    QBuffer body(&bytes);
    body.open(QIODevice::ReadOnly);
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("grant"), grant);
    request.query.addQueryItem(QStringLiteral("i"), QString::number(i));
    request.query.addQueryItem(QStringLiteral("part"), part);
    request.query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    request.upload = &body;
    request.uploadLength = bytes.size();
    request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    try {
        const std::unique_ptr<PeerReply> reply = await(client.requestVia(client.road(), QStringLiteral("/inbox-file"), request));
        return {reply->status(), QString::fromUtf8(await(reply->readAll()))};
    } catch (const PeerRequestException& e) {
        return {e.status(), e.message()};
    }
}

// "/part" for `part` (and the offer's file `file` names, if any): its status and answer.
std::pair<int, QJsonObject> askPart(SecurePeerClient& client, const QString& part, const QUrlQuery& file = {}) {
    QUrlQuery query = file;
    query.addQueryItem(QStringLiteral("key"), part);
    try {
        return {200, await(client.json(QStringLiteral("/part"), std::nullopt, query))};
    } catch (const PeerRequestException& e) {
        return {e.status(), {{QStringLiteral("error"), e.message()}}};
    }
}

// One device with its own settings and hub on loopback; the beacon greets the other device.

class HubFilesTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    // A connected to B from B's code link; B's own server options tuned by `tuneB`.
    void connect(const std::function<void(DeviceOptions&)>& tuneB = {}) {
        m_pa = freeUdpPort();
        m_pb = freeUdpPort();
        m_tuneB = tuneB;
        // Every step of the sender's progress is reported, so a step back shows.
        const auto everyStep = [](DeviceOptions& options) { options.send.progressGap = 0ms; };
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), m_pa, m_pb, everyStep);
        await(m_a->hub->startNearby());
        startB();
        const auto result = m_a->pairing->connect(m_b->codeLink());
        m_client = await(result.future());
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(runUntil([&] { return m_b->hub->devices().size() == 1; }));
    }
    // B made and started over its folders, as a program started again would; it lets in every
    // device that pairs.
    void startB() {
        const auto quick = [tuneB = m_tuneB](DeviceOptions& options) {
            options.features.inbox.ownerWait = 5'000ms;
            if (tuneB)
                tuneB(options);
        };
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), m_pb, m_pa, quick);
        m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{};
        };
        await(m_b->hub->startNearby());
    }
    // B's program ends without a word and starts again over the same folders. On loopback a
    // remembered device's id cannot be proven (every local account shares the address), so B
    // first forgets A: A's next pairing then carries its id as a first pairing does, and as a
    // proven device's does on a network.
    void restartB() {
        const std::optional<QString> aId = m_a->known->selfId();
        ASSERT_TRUE(aId);
        ASSERT_TRUE(runUntil([&] { return m_b->known->byId(aId).has_value(); }));
        await(m_b->known->forget(*aId));
        m_b.reset();
        startB();
    }
    // Ends B the moment `saved` took its name whole (`size` bytes, its part gone), looked at
    // between two turns of the event loop, before B acted on the save; then starts it again.
    bool restartBOnceSaved(const QString& saved, qint64 size) {
        const bool ended = runUntil([&] {
            // Looked at once more after it ended B.
            if (!m_b)
                return true;
            if (QFileInfo(saved).size() != size || QFileInfo::exists(saved + QStringLiteral(".part")))
                return false;
            m_b.reset();
            return true;
        }, 30'000);
        if (!ended)
            return false;
        startB();
        m_b->ownerAnswers(InboxDecision::accept);
        return true;
    }
    SendTarget targetB() const { return connectedTarget(*m_a->sends, QStringLiteral("B")); }
    std::optional<Task<void>> sendThatWaitsForB(const bool& stop);
    QString makeFile(const QString& name, qint64 size) {
        const QString path = m_a->folder + QStringLiteral("/files/") + name;
        writeRandom(path, size);
        return path;
    }

    QTemporaryDir m_dir;
    quint16 m_pa = 0;
    quint16 m_pb = 0;
    std::function<void(DeviceOptions&)> m_tuneB;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    std::shared_ptr<SecurePeerClient> m_client;
};

TEST_F(HubFilesTest, ApprovedFilesLandWholeUnderFreeNamesAndAreReported) {
    // Ended sends stay listed longer than a slow (sanitizer, loaded) run takes to end all three.
    connect();
    m_a->peerSends->setLinger(20'000ms);
    m_b->ownerAnswers(InboxDecision::accept);
    QDir().mkpath(m_b->received());
    QFile taken(m_b->received() + QStringLiteral("/clash.txt"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("kept");
    taken.close();
    const QStringList files = {makeFile(QStringLiteral("big.bin"), 9 * 1024 * 1024 + 7),
                               makeFile(QStringLiteral("empty.txt"), 0), makeFile(QStringLiteral("clash.txt"), 1000)};
    QList<std::pair<QString, QStringList>> received;
    // Reports that come after the body reach nobody: the listening goes before `received`.
    QObject listening;
    QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString device, QStringList paths) { received.append({device, paths}); });
    QList<std::pair<qint64, qint64>> progress;
    await(m_a->sends->send(targetB(), files, {}, [&](qint64 sent, qint64 total) { progress.append({sent, total}); }));

    EXPECT_EQ(m_b->askedBy, QStringList{QStringLiteral("A")});
    ASSERT_EQ(m_b->offered.size(), 3);
    EXPECT_EQ(m_b->offered.at(1).name, QStringLiteral("empty.txt"));
    EXPECT_EQ(m_b->offered.at(0).size, 9 * 1024 * 1024 + 7);
    EXPECT_EQ(m_b->receivedNames(), (QStringList{QStringLiteral("big.bin"), QStringLiteral("clash (1).txt"),
                                                 QStringLiteral("clash.txt"), QStringLiteral("empty.txt")}));
    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/big.bin")), sha256Of(files.at(0)));
    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/clash (1).txt")), sha256Of(files.at(2)));
    EXPECT_EQ(QFileInfo(m_b->received() + QStringLiteral("/empty.txt")).size(), 0);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("kept"));

    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), std::make_pair(qint64(0), qint64(9 * 1024 * 1024 + 1007)));
    EXPECT_EQ(progress.last(), std::make_pair(qint64(9 * 1024 * 1024 + 1007), qint64(9 * 1024 * 1024 + 1007)));

    // The last file finished the grant: the saved paths are told once, in completion order.
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first().first, QStringLiteral("A"));
    EXPECT_EQ(received.first().second.size(), 3);
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 0);

    // Each file was listed as sent, ended done, and leaves the list a little later.
    QList<PeerSendPtr> sends = m_a->peerSends->list();
    ASSERT_EQ(sends.size(), 3);
    for (const PeerSendPtr& send : sends) {
        EXPECT_EQ(send->state, PeerSendState::done);
        EXPECT_EQ(send->sent, send->total);
        EXPECT_EQ(send->device, QStringLiteral("B"));
    }
    EXPECT_TRUE(runUntil([this] { return m_a->peerSends->list().isEmpty(); }, 30'000));
}

TEST_F(HubFilesTest, RefusedOffersLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(Device&)> arrange;
        QString failure;
    };
    const QList<Case> cases = {
        {"nobody to ask", [](Device& b) { b.answerFiles(nullptr); }, QStringLiteral("The other device declined the files")},
        {"owner says no", [](Device& b) { b.ownerAnswers(InboxDecision::decline); },
         QStringLiteral("The other device declined the files")},
        {"owner silent",
         [](Device& b) {
             b.answerFiles([](QString, QList<InboxItem>) -> Task<std::optional<InboxDecision>> {
                 co_await QCoro::sleepFor(60s);
                 co_return InboxDecision::accept;
             });
         },
         QStringLiteral("The other device did not answer")},
        {"no room",
         [](Device& b) {
             b.ownerAnswers(InboxDecision::accept);
             b.freeBytes = 209'715'200 + 10'000'000; // 10.0 MB beside the 200 MiB reserve
         },
         QStringLiteral("Not enough space on B: it needs 20.0 MB, 10.0 MB is free")},
    };
    connect([](DeviceOptions& options) { options.features.inbox.ownerWait = 300ms; });
    const QString file = makeFile(QStringLiteral("a.bin"), 20'000'000); // 20.0 MB: sizes read in decimal units
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_b->freeBytes = qint64(1) << 40;
        c.arrange(*m_b);
        try {
            await(m_a->sends->send(targetB(), {file}));
            ADD_FAILURE() << "the send went through";
        } catch (const FileSystemException& e) {
            EXPECT_EQ(e.message(), c.failure);
        } catch (const PeerRequestException& e) {
            EXPECT_EQ(e.message(), c.failure);
        }
        EXPECT_TRUE(m_b->receivedNames().isEmpty());
        EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 0);
        // Offers are limited to three a minute per session; each case gets a fresh count.
        m_b->server().state()->findSession(m_b->server().sessions().tokens().first())->offerTimes.clear();
    }
}

TEST_F(HubFilesTest, OfferedNamesThatCouldLeaveTheFolderAreSkipped) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const QStringList names = {QStringLiteral("../up.txt"),   QStringLiteral("a/b.txt"), QStringLiteral("tab\tname"),
                               QStringLiteral(".hidden"),     QStringLiteral("CON.txt"), QStringLiteral("gpj\u202Eexe.txt"),
                               QString(201, QLatin1Char('x')), QStringLiteral("fine.txt")};
    QJsonArray items;
    for (const QString& name : names)
        items.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("size"), 3}});
    items.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("negative.txt")}, {QStringLiteral("size"), -1}});
    const QJsonObject answer = await(m_client->post(QStringLiteral("/inbox-request"), {{QStringLiteral("items"), items}}));
    EXPECT_EQ(answer.value(QStringLiteral("accepted")).toArray(), QJsonArray{7});
    ASSERT_EQ(m_b->offered.size(), 1);
    EXPECT_EQ(m_b->offered.first().name, QStringLiteral("fine.txt"));

    // Nothing acceptable at all is a malformed offer.
    const QJsonArray bad{QJsonObject{{QStringLiteral("name"), QStringLiteral("../x")}, {QStringLiteral("size"), 1}}};
    try {
        await(m_client->post(QStringLiteral("/inbox-request"), {{QStringLiteral("items"), bad}}));
        ADD_FAILURE() << "a malformed offer was accepted";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.message(), QStringLiteral("Invalid request"));
    }
    EXPECT_TRUE(m_b->receivedNames().isEmpty());
}

TEST_F(HubFilesTest, ADeviceWhoseFilesAreAlwaysTakenIsNotAskedAndARevokedOneIsRefused) {
    connect();
    m_b->ownerAnswers(InboxDecision::decline);
    const QString aId = m_a->known->selfId().value_or(QString());
    ASSERT_FALSE(aId.isEmpty());
    await(m_b->uses->grant(aId, {DeviceUses::kFiles}));
    const QString file = makeFile(QStringLiteral("t.txt"), 10);
    await(m_a->sends->send(targetB(), {file}));
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("t.txt")});

    const SendTarget target = targetB();
    m_b->server().revoke(m_b->server().sessions().tokens().first());
    EXPECT_THROW(await(m_a->sends->send(target, {file})), PeerAccessException);
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("t.txt")});

    SendTarget nowhere;
    nowhere.id = QStringLiteral("not-a-device");
    EXPECT_THROW(await(m_a->sends->send(nowhere, {})), SendNotConnected);
}

TEST_F(HubFilesTest, AStopFromTheTransferListEndsTheSendOnBothSides) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    TransferCenter center(*m_a->settings);
    TransferObserver observer(center, *m_a->features->inboxReports(), *m_a->sends, *m_a->peerSends);
    observer.start();
    const QString file = makeFile(QStringLiteral("long.bin"), 400 * 1024 * 1024);
    auto sending = m_a->sends->send(targetB(), {file});
    const auto moving = [&center] {
        const QList<VelkTransferJob> jobs = center.jobs();
        return !jobs.isEmpty() && jobs.last().bytes > 8 * 1024 * 1024;
    };
    ASSERT_TRUE(runUntil(moving, 20'000));
    const VelkTransferJob job = center.jobs().last();
    EXPECT_EQ(job.title, QStringLiteral("Sending to B"));
    EXPECT_EQ(job.label, QStringLiteral("long.bin"));
    ASSERT_TRUE(job.canStop);
    const PeerSendPtr record = m_a->peerSends->list().last();
    center.stopJob(job.id);
    EXPECT_THROW(await(std::move(sending), 5'000), SendStopped);
    EXPECT_EQ(record->state, PeerSendState::stopped);
    EXPECT_FALSE(m_a->sends->canStopSend(*record));
    EXPECT_EQ(center.jobs().last().note, QStringLiteral("Stopped"));
    EXPECT_EQ(center.items().first().state, VelkTransferState::stopped);
    // The sender ended its part: the receiver dropped the half file and its reservation.
    EXPECT_TRUE(runUntil([&] { return m_b->receivedNames().isEmpty(); }, 5'000))
        << m_b->receivedNames().join(',').toStdString();
}

TEST_F(HubFilesTest, QuittingDuringASendTellsTheReceiverAndEndsWithinTheStepsLimit) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const QString file = makeFile(QStringLiteral("long.bin"), 400 * 1024 * 1024);
    auto sending = m_a->sends->send(targetB(), {file});
    ASSERT_TRUE(runUntil([&] { return !m_b->receivedNames().isEmpty(); }, 20'000));
    ASSERT_TRUE(runUntil([&] {
        const QList<PeerSendPtr> sends = m_a->peerSends->list();
        return !sends.isEmpty() && sends.last()->sent > 8 * 1024 * 1024;
    }, 20'000));
    ExitSequence exit;
    exit.addStep({QStringLiteral("device links"), [this] { return m_a->hub->leaveAll(); }, 1'000ms});
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(await(exit.run(), 5'000), QStringLiteral("exit"));
    // The goodbyes' moment is waited for, and the step's limit holds the rest (slack for a slow run).
    EXPECT_GE(took.elapsed(), 300);
    EXPECT_LT(took.elapsed(), 3'000);
    EXPECT_ANY_THROW(await(std::move(sending), 5'000));
    // B heard the goodbye: A's session is gone and with it the half file and its reservation.
    EXPECT_TRUE(runUntil([&] { return m_b->hub->devices().isEmpty(); }, 5'000));
    EXPECT_TRUE(runUntil([&] { return m_b->receivedNames().isEmpty(); }, 5'000))
        << m_b->receivedNames().join(',').toStdString();
}

TEST_F(HubFilesTest, ABrokenConnectionResumesFromWhatArrived) {
    connect([](HubOptions& options) { options.server.address = QHostAddress::AnyIPv4; });
    m_b->ownerAnswers(InboxDecision::accept);
    constexpr qint64 kSize = 100 * 1024 * 1024;
    const QString file = makeFile(QStringLiteral("resume.bin"), kSize);
    QList<qint64> positions;
    std::optional<qint64> breakAt;
    const quint16 port = m_b->server().boundPort();
    auto sending = m_a->sends->send(targetB(), {file}, {}, [&](qint64 sent, qint64) {
        positions.append(sent);
        // At about 40 % the road changes under the running request.
        if (!breakAt && sent >= kSize * 2 / 5) {
            breakAt = sent;
            QTimer::singleShot(0, [this, port] { m_client->moveTo(QStringLiteral("127.0.0.2"), port); });
        }
    });
    await(std::move(sending), 60'000);
    ASSERT_TRUE(breakAt);
    EXPECT_EQ(sha256Of(m_b->received() + QStringLiteral("/resume.bin")), sha256Of(file));
    // The send went on from what the receiver held, not from the start: a step back of the
    // position after the break, when there is one, is at most a few writes' worth.
    const qsizetype after = positions.indexOf(*breakAt);
    qint64 resumedFrom = -1;
    for (qsizetype i = after + 1; i < positions.size(); ++i) {
        if (positions.at(i) < positions.at(i - 1)) {
            resumedFrom = positions.at(i);
            break;
        }
    }
    if (resumedFrom < 0) {
        // The receiver held more than the sender had reported: nothing stepped back.
        resumedFrom = *breakAt;
    }
    EXPECT_GE(resumedFrom, *breakAt - 8 * 1024 * 1024) << "resumed from " << resumedFrom << ", break at " << *breakAt;
}

// The receiving routes spoken to directly, as a sender with part ids would.
TEST_F(HubFilesTest, PartsReplayACompletedFileAndRefuseWhatDoesNotMatch) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const QJsonArray items{QJsonObject{{QStringLiteral("name"), QStringLiteral("p.txt")}, {QStringLiteral("size"), 10}}};
    const QJsonObject offer = await(m_client->post(QStringLiteral("/inbox-request"), {{QStringLiteral("items"), items}}));
    const QString grant = offer.value(QStringLiteral("grant")).toString();
    ASSERT_EQ(grant.size(), 64);
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const auto upload = [&](const QString& part, qint64 offset, QByteArray bytes) -> std::pair<int, QString> {
        QBuffer body(&bytes);
        body.open(QIODevice::ReadOnly);
        PeerRequestOptions request;
        request.query.addQueryItem(QStringLiteral("grant"), grant);
        request.query.addQueryItem(QStringLiteral("i"), QStringLiteral("0"));
        request.query.addQueryItem(QStringLiteral("part"), part);
        request.query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
        request.upload = &body;
        request.uploadLength = bytes.size();
        request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
        try {
            const std::unique_ptr<PeerReply> reply =
                await(m_client->requestVia(m_client->road(), QStringLiteral("/inbox-file"), request));
            return {reply->status(), QString::fromUtf8(await(reply->readAll()))};
        } catch (const PeerRequestException& e) {
            return {e.status(), e.message()};
        }
    };
    const auto partCall = [&](const QString& part, bool end) -> std::pair<int, QJsonObject> {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("key"), part);
        if (end)
            query.addQueryItem(QStringLiteral("end"), QStringLiteral("1"));
        try {
            return {200, await(m_client->json(QStringLiteral("/part"), std::nullopt, query))};
        } catch (const PeerRequestException& e) {
            return {e.status(), {{QStringLiteral("error"), e.message()}}};
        }
    };

    // Nothing held under a fresh id: only offset 0 may start; a wrong length is refused.
    EXPECT_EQ(upload(id, 4, "456789"), std::make_pair(409, QStringLiteral("That transfer is gone")));
    EXPECT_EQ(upload(id, 0, "short"), std::make_pair(400, QStringLiteral("File size does not match")));
    const std::pair<int, QString> first = upload(id, 0, "0123456789");
    ASSERT_EQ(first.first, 200);
    EXPECT_TRUE(first.second.contains(QStringLiteral("\"name\":\"p.txt\"")));
    // A retry from what the part holds gets the first answer again; any other offset does not.
    EXPECT_EQ(upload(id, 10, ""), first);
    EXPECT_EQ(upload(id, 0, "0123456789"), std::make_pair(409, QStringLiteral("That transfer moved on")));
    EXPECT_EQ(upload(id, 5, "56789"), std::make_pair(409, QStringLiteral("That transfer moved on")));
    EXPECT_EQ(partCall(id, false).second.value(QStringLiteral("have")).toInt(), 10);
    // The file is done under the grant: a new part for it is refused.
    EXPECT_EQ(upload(QStringLiteral("fedcba9876543210"), 0, "0123456789").first, 403);
    // Ending the part forgets it; its id stays refused for a while.
    EXPECT_EQ(partCall(id, true).second.value(QStringLiteral("ended")).toBool(), true);
    EXPECT_EQ(partCall(id, true).first, 404);
    QFile saved(m_b->received() + QStringLiteral("/p.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("0123456789"));
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("p.txt")});
}

TEST_F(HubFilesTest, AGrantEndsWhenClosedOrIdleAndReportsWhatItSavedOnce) {
    connect([](DeviceOptions& options) { options.features.inbox.grantLife = 1s; });
    m_b->ownerAnswers(InboxDecision::accept);
    QList<QStringList> received;
    // Reports that come after the body reach nobody: the listening goes before `received`.
    QObject listening;
    QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString, QStringList paths) { received.append(paths); });
    const auto offerTwo = [&] {
        const QJsonArray items{QJsonObject{{QStringLiteral("name"), QStringLiteral("one.txt")}, {QStringLiteral("size"), 3}},
                               QJsonObject{{QStringLiteral("name"), QStringLiteral("two.txt")}, {QStringLiteral("size"), 3}}};
        return await(m_client->post(QStringLiteral("/inbox-request"), {{QStringLiteral("items"), items}}))
            .value(QStringLiteral("grant"))
            .toString();
    };
    const auto upload = [&](const QString& grant, int i) -> int {
        QByteArray bytes("abc");
        QBuffer body(&bytes);
        body.open(QIODevice::ReadOnly);
        PeerRequestOptions request;
        request.query.addQueryItem(QStringLiteral("grant"), grant);
        request.query.addQueryItem(QStringLiteral("i"), QString::number(i));
        request.upload = &body;
        request.uploadLength = bytes.size();
        request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
        try {
            return await(m_client->requestVia(m_client->road(), QStringLiteral("/inbox-file"), request))->status();
        } catch (const PeerRequestException& e) {
            return e.status();
        }
    };

    // Closed by the sender after one of two files: that one is reported, the other refused.
    const QString first = offerTwo();
    EXPECT_EQ(upload(first, 0), 200);
    EXPECT_TRUE(received.isEmpty());
    const QJsonObject closed = await(m_client->post(QStringLiteral("/inbox-done"), {{QStringLiteral("grant"), first}}));
    EXPECT_TRUE(closed.value(QStringLiteral("done")).toBool());
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), QStringList{m_b->received() + QStringLiteral("/one.txt")});
    EXPECT_EQ(upload(first, 1), 403);

    // Left idle: the grant ends by itself, with nothing to report.
    const QString second = offerTwo();
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 1);
    EXPECT_TRUE(runUntil([&] { return m_b->feature<InboxFeature>()->grantCount() == 0; }, 5'000));
    EXPECT_EQ(upload(second, 0), 403);
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("one.txt")});
}

TEST_F(HubFilesTest, AReceiverStartedAgainMidFileTakesTheSendBackFromWhatItHeld) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const std::optional<QString> aId = m_a->known->selfId();
    ASSERT_TRUE(aId);
    // As restartB does, before the file starts: see there.
    ASSERT_TRUE(runUntil([&] { return m_b->known->byId(aId).has_value(); }));
    await(m_b->known->forget(*aId));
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
    EXPECT_LE(resent, kPiece + largestReceiveBuffer());
    // The same bytes bound where it went on from: B can hold no more than what A had handed over
    // less those. A send that started over goes on from below the small file's end.
    if (wentOnFrom) {
        EXPECT_GE(*wentOnFrom, kSmall + kSize * 2 / 5 - kPiece - largestReceiveBuffer());
        EXPECT_GT(*wentOnFrom, kSmall);
    }
    EXPECT_GT(positions.size(), 2);
}

// B ends the moment the first file of two took its name, before it took its next step: the
// answer never reached A, so A asks the restarted B, where the saved file must still count for
// the offer; the send then goes on with the second, and the offer ends with both.
TEST_F(HubFilesTest, AReceiverEndedJustAsAFileWasSavedStillCountsIt) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const std::optional<QString> aId = m_a->known->selfId();
    ASSERT_TRUE(aId);
    ASSERT_TRUE(runUntil([&] { return m_b->known->byId(aId).has_value(); }));
    await(m_b->known->forget(*aId));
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
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    const std::optional<QString> aId = m_a->known->selfId();
    ASSERT_TRUE(aId);
    ASSERT_TRUE(runUntil([&] { return m_b->known->byId(aId).has_value(); }));
    await(m_b->known->forget(*aId));
    constexpr qint64 kSize = 1000;
    const QString only = makeFile(QStringLiteral("only.txt"), kSize);
    const QString saved = m_b->received() + QStringLiteral("/only.txt");
    auto sending = m_a->sends->send(targetB(), {only});
    ASSERT_TRUE(restartBOnceSaved(saved, kSize));
    await(std::move(sending), 60'000);
    EXPECT_EQ(sha256Of(saved), sha256Of(only));
    EXPECT_EQ(m_b->receivedNames(), QStringList{QStringLiteral("only.txt")});
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    // The restarted B holds the ended offer until its time runs out, for a sender that asks late,
    // and never takes the file again under it.
    EXPECT_EQ(m_b->feature<InboxFeature>()->grantCount(), 1);
    EXPECT_EQ(QDir(m_b->records()).entryList(QDir::Files).size(), 1);
}

TEST_F(HubFilesTest, AnOfferTakenBackAfterARestartCountsTheFilesSavedBeforeIt) {
    connect();
    const std::optional<QString> aId = m_a->known->selfId();
    ASSERT_TRUE(aId);
    QDir().mkpath(m_b->received());
    // B's earlier run saved the first file of a two-file offer and held 1000 bytes of the second.
    const QString first = m_b->received() + QStringLiteral("/first.txt");
    const QString second = m_b->received() + QStringLiteral("/second.bin");
    {
        QFile saved(first);
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("one");
        QFile(second).open(QIODevice::WriteOnly);
        QFile part(second + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(QByteArray(1000, 'h'));
    }
    PartRecord record;
    record.device = *aId;
    record.part = QStringLiteral("4444444444444444");
    record.grant = QString(64, QLatin1Char('a'));
    record.index = 1;
    record.file = second;
    record.files = {{0, InboxItem{QStringLiteral("first.txt"), 3}}, {1, InboxItem{QStringLiteral("second.bin"), 1500}}};
    record.saved = {{0, first}};
    record.expires = QDateTime::currentDateTimeUtc().addSecs(600);
    PartRecords(m_b->records()).write(record);
    restartB();
    QList<QStringList> received;
    // Reports that come after the body reach nobody: the listening goes before `received`.
    QObject listening;
    QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString, QStringList paths) { received.append(paths); });
    m_client = await(m_a->pairing->connect(m_b->codeLink()).future());
    ASSERT_TRUE(m_client);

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

TEST_F(HubFilesTest, ADeviceThatDidNotAnnounceItsInboxIsNeverOfferedFiles) {
    connect();
    m_b->ownerAnswers(InboxDecision::accept);
    // A client that has not heard the device yet knows none of its features.
    const auto fresh = std::make_shared<SecurePeerClient>(m_b->codeLink());
    ASSERT_FALSE(fresh->peerFeatures().contains(QStringLiteral("inbox")));
    const QString file = makeFile(QStringLiteral("n.txt"), 10);
    try {
        await(sendFiles(fresh, {file}, {}, {}, QStringLiteral("B")));
        ADD_FAILURE() << "the files were offered";
    } catch (const SendNeedsUpdate& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Update Parvolan on the other device to send it files"));
    }
    EXPECT_TRUE(m_b->askedBy.isEmpty());
    EXPECT_TRUE(m_b->receivedNames().isEmpty());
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
