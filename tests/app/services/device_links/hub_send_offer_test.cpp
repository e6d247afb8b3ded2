// Sending from a hub to a device that only joined it, two hubs in one process on loopback: the
// files are offered on the sender's own server, copies of files it would not serve wait in a
// staging folder, and the joined device (played here through its client) fetches them.

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/device_hub.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/peer/client/inbox_answers.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    bool ended = false;
    QString failure;
    std::optional<std::pair<int, int>> partial;
};

Task<void> runSend(DeviceSends* sends, SendTarget target, QStringList paths, std::shared_ptr<Outcome> out) {
    try {
        const std::function<bool()> cancelled;
        const std::function<void(qint64, qint64)> progress;
        co_await sends->send(target, paths, cancelled, progress);
    } catch (const SendPartial& e) {
        out->failure = e.message();
        out->partial = std::pair{e.saved(), e.offered()};
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->ended = true;
}

class HubSendOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        // A only joins B; it does not poll B, so the offers wait for this test to take them.
        const auto joiner = [](HubOptions& options) { options.pollPeriod = 3'600'000ms; };
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, joiner);
        // B's received files land inside its storage root, where its server serves them.
        const QString base = m_dir.path() + QStringLiteral("/B");
        m_received = base + QStringLiteral("/files/Downloads/Parvolan");
        const auto sender = [this](DeviceOptions& options) {
            options.server.receivedFolder = m_received;
            options.features.offers.answerWait = 1'500ms;
            options.features.offers.stopCheck = 20ms;
        };
        m_b = std::make_unique<Device>(base, QStringLiteral("B"), pb, pa, sender);
        m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{};
        };
        await(m_a->hub->startNearby());
        await(m_b->hub->startNearby());
        const auto result = m_a->pairing->connect(m_b->codeLink());
        m_joined = await(result.future());
        ASSERT_TRUE(m_joined);
        ASSERT_TRUE(runUntil([&] { return m_b->hub->devices().size() == 1; }));

        m_inside = base + QStringLiteral("/files/Docs/inside.txt");
        ASSERT_TRUE(writeFile(m_inside, "inside the root"));
        // Outside the root, and under a hidden folder of it: both go as copies, the two of the
        // same name under free names.
        m_outside = base + QStringLiteral("/elsewhere/same.txt");
        ASSERT_TRUE(writeFile(m_outside, "from elsewhere"));
        m_hidden = base + QStringLiteral("/files/.config/same.txt");
        ASSERT_TRUE(writeFile(m_hidden, "from a hidden folder"));
    }
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    SendTarget targetA() const { return connectedTarget(*m_b->sends, QStringLiteral("A")); }
    std::shared_ptr<Outcome> send(QStringList paths) {
        auto out = std::make_shared<Outcome>();
        startDetached(runSend(m_b->sends.get(), targetA(), std::move(paths), out), QStringLiteral("test"));
        return out;
    }
    QJsonObject waitForOffer() {
        QJsonObject offer;
        runUntil([&] {
            if (!offer.isEmpty())
                return true;
            const QJsonObject answer = await(m_joined->json(QStringLiteral("/viewer-events")));
            for (const QJsonValue& event : answer.value(QStringLiteral("events")).toArray()) {
                if (event.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("inbox"))
                    offer = event.toObject();
            }
            return !offer.isEmpty();
        });
        return offer;
    }
    static QStringList namesOf(const QJsonObject& offer) {
        QStringList names;
        for (const QJsonValue& item : offer.value(QStringLiteral("items")).toArray())
            names.append(item.toObject().value(QStringLiteral("name")).toString());
        return names;
    }
    static bool ended(const std::shared_ptr<Outcome>& out) {
        return runUntil([&] { return out->ended; }, 10'000);
    }
    QString staging() const { return m_received + QStringLiteral("/Sending"); }

    QTemporaryDir m_dir;
    QString m_received;
    QString m_inside;
    QString m_outside;
    QString m_hidden;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    std::shared_ptr<SecurePeerClient> m_joined;
};

TEST_F(HubSendOfferTest, AJoinedDeviceFetchesTheFilesAndCopiesOfThoseTheServerWouldNotServe) {
    const SendTarget target = targetA();
    EXPECT_TRUE(target.canReceive);
    const auto out = send({m_inside, m_outside, m_hidden});
    const QJsonObject offer = waitForOffer();
    EXPECT_EQ(namesOf(offer), (QStringList{"inside.txt", "same.txt", "same (1).txt"}));
    QStringList wire;
    for (const QJsonValue& item : offer.value(QStringLiteral("items")).toArray())
        wire.append(item.toObject().value(QStringLiteral("path")).toString());
    EXPECT_EQ(wire.at(0), "/Docs/inside.txt");
    EXPECT_TRUE(wire.at(1).startsWith("/Downloads/Parvolan/Sending/")) << wire.at(1).toStdString();

    const QString id = offer.value(QStringLiteral("requestId")).toString();
    await(acknowledgeInbox(m_joined, id, QStringLiteral("accepted")));
    const QString landed = m_dir.path() + QStringLiteral("/A/landed");
    ASSERT_TRUE(QDir().mkpath(landed));
    const QStringList sources = {m_inside, m_outside, m_hidden};
    for (int i = 0; i < wire.size(); ++i) {
        const QString file = landed + QStringLiteral("/") + QString::number(i);
        await(download(m_joined, wire.at(i), file));
        EXPECT_EQ(readFile(file), readFile(sources.at(i))) << i;
    }
    await(acknowledgeInbox(m_joined, id, QStringLiteral("done"), 3));
    ASSERT_TRUE(ended(out));
    EXPECT_EQ(out->failure, QString());
    // The copies went with the offer, and so did the staging folder's parent.
    EXPECT_FALSE(QFileInfo::exists(staging()));
    EXPECT_EQ(m_b->sends->running(), 0);
}

TEST_F(HubSendOfferTest, FewerSavedThanOfferedOrNoneSavedFailsTheSend) {
    struct Case {
        const char* name;
        int saved;
        QString failure;
        std::optional<std::pair<int, int>> partial;
    };
    const QList<Case> cases = {
        {"some", 1, QStringLiteral("Only some of the files were sent"), std::pair{1, 2}},
        {"none", 0, QStringLiteral("The other device could not save them"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = send({m_inside, m_outside});
        const QString id = waitForOffer().value(QStringLiteral("requestId")).toString();
        await(acknowledgeInbox(m_joined, id, QStringLiteral("done"), c.saved));
        ASSERT_TRUE(ended(out));
        EXPECT_EQ(out->failure, c.failure);
        EXPECT_EQ(out->partial, c.partial);
        EXPECT_FALSE(QFileInfo::exists(staging()));
    }
}

TEST_F(HubSendOfferTest, TheTransferListStopsAnOfferAndAnUnansweredOneSaysSo) {
    const auto stopped = send({m_inside, m_outside});
    waitForOffer();
    PeerSend shown;
    shown.device = QStringLiteral("A");
    shown.name = QStringLiteral("same.txt");
    EXPECT_TRUE(m_b->sends->canStopSend(shown));
    EXPECT_TRUE(m_b->sends->stopSend(shown));
    EXPECT_FALSE(m_b->sends->canStopSend(shown));
    ASSERT_TRUE(ended(stopped));
    EXPECT_EQ(stopped->failure, "Sending stopped");
    EXPECT_FALSE(QFileInfo::exists(staging()));
    // The stopped offer still refuses its file for a while.
    const std::shared_ptr<HostedOffers> offers = m_b->feature<HostedOffers>();
    ASSERT_TRUE(offers);
    EXPECT_EQ(offers->count(), 1);

    const auto unanswered = send({m_inside});
    ASSERT_TRUE(ended(unanswered));
    EXPECT_EQ(unanswered->failure, "The other device did not answer");
}

TEST_F(HubSendOfferTest, ADeviceWithoutTheInboxIsAskedToUpdate) {
    SecurePeerService& server = m_b->server();
    for (const QString& token : server.sessions().tokens())
        server.state()->findSession(token)->features.remove(QStringLiteral("inbox"));
    const auto out = send({m_inside});
    ASSERT_TRUE(ended(out));
    EXPECT_EQ(out->failure, "Update Parvolan on the other device to send it files");
}

} // namespace
