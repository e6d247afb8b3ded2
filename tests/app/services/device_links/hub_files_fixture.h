#pragma once

// Two hubs in one process on loopback for the tests of files between them: the fixture and the
// requests they make by hand.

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
#include "tests/support/peer_test_client.h"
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

namespace parvolan::test {

using namespace std::chrono_literals;

inline void writeRandom(const QString& path, qint64 size) {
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
inline std::pair<int, QString> uploadPart(SecurePeerClient& client, const QString& grant, int i, const QString& part,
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
inline std::pair<int, QJsonObject> askPart(SecurePeerClient& client, const QString& part, const QUrlQuery& file = {}) {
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
        forgetA();
        m_b.reset();
        startB();
    }
    void forgetA() {
        const std::optional<QString> aId = m_a->known->selfId();
        ASSERT_TRUE(aId);
        ASSERT_TRUE(runUntil([&] { return m_b->known->byId(aId).has_value(); }));
        await(m_b->known->forget(*aId));
    }
    // "first.txt" in B's folder as B's earlier run saved it whole ("one").
    QString savedFirstFile() {
        QDir().mkpath(m_b->received());
        const QString first = m_b->received() + QStringLiteral("/first.txt");
        QFile saved(first);
        EXPECT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("one");
        return first;
    }
    // B's earlier run left `record` (an offer of A's) on disk: B starts again with it, `received`
    // hears the offers B reports from then on, for as long as `listening` lives (reports after
    // the test body reach nobody), and A connects again.
    void restartWithRecord(PartRecord record, QList<QStringList>& received, const QObject& listening) {
        const std::optional<QString> aId = m_a->known->selfId();
        ASSERT_TRUE(aId);
        record.device = *aId;
        record.expires = QDateTime::currentDateTimeUtc().addSecs(600);
        PartRecords(m_b->records()).write(record);
        restartB();
        QObject::connect(m_b->features->inboxReports().get(), &InboxReports::received, &listening,
                         [&received](QString, QStringList paths) { received.append(paths); });
        m_client = await(m_a->pairing->connect(m_b->codeLink()).future());
        ASSERT_TRUE(m_client);
    }
    // Connected, B taking every offer, and B already forgot A as restartB does, for a B that
    // ends during a send and starts again.
    void connectForARestart() {
        connect();
        m_b->ownerAnswers(InboxDecision::accept);
        forgetA();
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

} // namespace parvolan::test
