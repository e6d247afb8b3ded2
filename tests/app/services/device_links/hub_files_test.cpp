// Files between two hubs in one process on loopback: offers, the owner's answer, refusals,
// free names, progress, stopping and resuming after a break.

#include "tests/app/services/device_links/hub_files_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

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
    // The list saved the stopped send into A's settings a moment ago: that write ends before the
    // list and the test's folder go, or it makes the folder again once removed.
    await(center.flush());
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
    const auto upload = [&](const QString& part, qint64 offset, QByteArray bytes) {
        return uploadPart(*m_client, grant, 0, part, offset, std::move(bytes));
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

} // namespace
