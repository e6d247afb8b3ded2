// Showing a file in another device's viewer: two hubs in one process on loopback, A connected
// to B. B's owner is asked, the file arrives under a one-time ticket and opens in B's viewer.

#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

class HubPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        const auto clocked = [this](DeviceOptions& options) {
            options.server.now = [this] { return m_clock; };
            options.features.previews.ownerWait = 2'000ms;
        };
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, clocked);
        m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{};
        };
        PreviewHooks& hooks = *m_b->features->previewHooks();
        hooks.approvePreview = [this](QString device, QString name) -> Task<bool> {
            m_asked.append(device + QStringLiteral(": ") + name);
            co_return m_allow;
        };
        hooks.showPreview = [this](QString file, QJsonObject) {
            m_shown = readFile(file);
            m_shownFile = file;
            PreviewLaunch launch;
            launch.opened.complete();
            m_closed = launch.closed;
            return launch;
        };
        await(m_a->hub->startNearby());
        await(m_b->hub->startNearby());
        const auto result = m_a->hub->connect(m_b->codeLink());
        m_client = await(result.future());
        ASSERT_TRUE(m_client);
        m_pdf = m_a->folder + QStringLiteral("/files/report.pdf");
        ASSERT_TRUE(writeFile(m_pdf, pattern(300 * 1024 + 5)));
    }
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    // "/preview-request" asked by hand: its status and its grant or error.
    std::pair<int, QString> askToShow(const QJsonValue& name, const QJsonValue& size) {
        try {
            const QJsonObject answer =
                await(m_client->json(QStringLiteral("/preview-request"), QJsonObject{{"name", name}, {"size", size}}));
            return {200, answer.value("grant").toString()};
        } catch (const PeerRequestException& e) {
            return {e.status(), e.message()};
        }
    }
    // "/preview-file" with `bytes` under `grant`: its status and answer.
    std::pair<int, QString> upload(const QString& grant, QByteArray bytes) {
        QBuffer body(&bytes);
        body.open(QIODevice::ReadOnly);
        PeerRequestOptions request;
        request.query.addQueryItem(QStringLiteral("grant"), grant);
        request.upload = &body;
        request.uploadLength = bytes.size();
        try {
            const std::unique_ptr<PeerReply> reply =
                await(m_client->requestVia(m_client->road(), QStringLiteral("/preview-file"), request));
            return {reply->status(), QString::fromUtf8(await(reply->readAll()))};
        } catch (const PeerRequestException& e) {
            return {e.status(), e.message()};
        }
    }
    QString previews() const { return m_b->folder + QStringLiteral("/secure-peer/previews"); }

    QTemporaryDir m_dir;
    QDateTime m_clock = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    bool m_allow = true;
    QStringList m_asked;
    QByteArray m_shown;
    QString m_shownFile;
    toolkit::Completer<void> m_closed;
    QString m_pdf;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    std::shared_ptr<SecurePeerClient> m_client;
};

TEST_F(HubPreviewTest, TheOwnersYesOpensTheFileInTheViewerAndClosingItRemovesTheCopy) {
    await(sendPreview(m_client, m_pdf));
    EXPECT_EQ(m_asked, QStringList{"A: report.pdf"});
    EXPECT_EQ(m_shown, readFile(m_pdf));
    EXPECT_TRUE(m_shownFile.startsWith(previews() + "/incoming-")) << m_shownFile.toStdString();
    m_closed.complete();
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(m_shownFile); }));
    EXPECT_TRUE(QDir(previews()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    m_allow = false;
    EXPECT_EQ(failureOf(sendPreview(m_client, m_pdf)), "Receiving device declined the file");
}

TEST_F(HubPreviewTest, ATicketServesOnceWithinItsMinuteAndOnlyForItsSize) {
    const QByteArray bytes = pattern(1000);
    auto [status, grant] = askToShow("late.pdf", 1000);
    ASSERT_EQ(status, 200) << grant.toStdString();
    m_clock = m_clock.addSecs(61);
    EXPECT_EQ(upload(grant, bytes), std::pair(403, QString("Preview permission expired or invalid")));

    std::tie(status, grant) = askToShow("twice.pdf", 1000);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(upload(grant, bytes.left(999)).first, 403); // another length than asked for
    std::tie(status, grant) = askToShow("twice.pdf", 1000);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(upload(grant, bytes).first, 200);
    EXPECT_EQ(upload(grant, bytes), std::pair(403, QString("Preview permission expired or invalid")));
    EXPECT_EQ(m_shown, bytes);
}

TEST_F(HubPreviewTest, NamesThatCouldLeaveTheFolderAndAFourthRequestInAMinuteAreRefused) {
    struct Case {
        QJsonValue name;
        QJsonValue size;
        int status;
    };
    const QList<Case> cases = {
        {"a/b.pdf", 1, 400}, {"a\\b.pdf", 1, 400}, {".hidden", 1, 400}, {QString(201, 'x'), 1, 400},
        {"x.pdf", -1, 400},  {"x.pdf", 1.5, 400},  {QString(200, 'x'), 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toString().left(20).toStdString());
        EXPECT_EQ(askToShow(c.name, c.size).first, c.status);
        m_clock = m_clock.addSecs(61); // each case under its own minute
    }
    m_asked.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(askToShow("x.pdf", 1).first, 200);
    EXPECT_EQ(askToShow("x.pdf", 1), std::pair(429, QString("Please wait before sending another preview")));
    EXPECT_EQ(m_asked.size(), 3);
}

} // namespace
