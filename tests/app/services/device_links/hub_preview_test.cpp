// Showing a file in another device's viewer: two hubs in one process on loopback, A connected
// to B. B's owner is asked, the file arrives under a one-time ticket and opens in B's viewer.

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "app/services/peer/features/previews/viewer_destinations.h"
#include "app/services/peer/features/previews/viewer_opens.h"
#include "app/core/async/detached.h"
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

// The owner and the viewer of the receiving device: answers every question with `allow` and
// notes what it showed.
struct Viewer {
    // A static function with its arguments by value: the coroutine frame keeps its own pointer and
    // question, where a capturing lambda written as the coroutine would lose its captures once the
    // lambda is gone. The note reads "A: report.pdf" for device A and that file name. `allow` is
    // read for each question, so a test can change the answer between two sends.
    static Task<std::optional<QVariant>> answer(Viewer* viewer, OwnerQuestion question) {
        viewer->asked.append(question.device + QStringLiteral(": ") + question.what.value(owner_words::kName).toString());
        co_return QVariant(viewer->allow);
    }

    bool allow = true;
    QStringList asked;
    // Bytes read when the file was shown, so a test can still compare them after the copy has been
    // deleted.
    QByteArray shown;
    QString shownFile;
    QJsonObject playback;
    // Belongs to the latest launch: completing it is how a test closes the viewer. The next file
    // shown replaces it, so close one before showing another if its copy has to go.
    toolkit::Completer<void> closed;

    // Both callbacks keep a bare `this`, so the Viewer has to outlive the device it is installed
    // on. The fixtures declare it before their devices and reset the devices in TearDown.
    void installOn(Device& device) {
        device.features->questions()->answerWith(this, OwnerQuestion::kPreview, [this](OwnerQuestion question) {
            return answer(this, std::move(question));
        });
        PreviewHooks& hooks = *device.features->previewHooks();
        hooks.showPreview = [this](QString file, QJsonObject handed) {
            shown = readFile(file);
            shownFile = file;
            playback = handed;
            PreviewLaunch launch;
            // The opening counts as done before the hook returns, while the closing stays pending
            // until the test completes `closed`.
            launch.opened.complete();
            closed = launch.closed;
            return launch;
        };
    }
};

// The clock and the viewer are declared ahead of the devices because B's callbacks refer to them;
// members go in reverse order, so the devices would go first even without TearDown.
class HubPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Both ports are picked before either device exists, since each constructor takes the
        // pair, in opposite order for A and B.
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        const auto clocked = [this](DeviceOptions& options) {
            // B's server reads the test's clock, which moves only when a test adds to it: a
            // minute's limit can run out without waiting, and never does so by accident in a slow
            // run.
            options.server.now = [this] { return m_clock; };
            options.features.previews.ownerWait = 2'000ms;
        };
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, clocked);
        m_viewer.installOn(*m_b);
        m_client = joinByCode(*m_a, *m_b);
        ASSERT_TRUE(m_client);
        m_pdf = m_a->folder + QStringLiteral("/files/report.pdf");
        // 307,205 bytes: the 5 beyond 300 KiB make the last piece a short one for any block size
        // in whole KiB.
        ASSERT_TRUE(writeFile(m_pdf, pattern(300 * 1024 + 5)));
    }
    // Devices go before the events are drained, so whatever they leave queued runs while the
    // folder, the clock and the viewer still exist.
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    // "/preview-request" asked by hand: its status and its grant or error.
    std::pair<int, QString> askToShow(const QJsonValue& name, const QJsonValue& size) {
        // A refusal arrives as an exception; folding it into the pair lets one comparison check
        // status and text. The second half is a ticket only when the first is 200.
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
        // The request holds plain pointers to this buffer, and the buffer to `bytes`; both stay
        // valid because the function does not return before the reply is read or the request has
        // failed.
        QBuffer body(&bytes);
        body.open(QIODevice::ReadOnly);
        PeerRequestOptions request;
        request.query.addQueryItem(QStringLiteral("grant"), grant);
        request.upload = &body;
        // The announced length follows the bytes passed in, so a caller tests a wrong size just by
        // handing over fewer, such as 999 for a ticket of 1000.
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
    Viewer m_viewer;
    QString m_pdf;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    std::shared_ptr<SecurePeerClient> m_client;
};

TEST_F(HubPreviewTest, TheOwnersYesOpensTheFileInTheViewerAndClosingItRemovesTheCopy) {
    // The checks below do not wait, so the send must not end before B's viewer has been handed the
    // file.
    await(sendPreview(m_client, m_pdf));
    EXPECT_EQ(m_viewer.asked, QStringList{"A: report.pdf"});
    EXPECT_EQ(m_viewer.shown, readFile(m_pdf));
    EXPECT_TRUE(m_viewer.shownFile.startsWith(previews() + "/incoming-")) << m_viewer.shownFile.toStdString();
    m_viewer.closed.complete();
    // The copy goes first and its folder after it, on a worker: wait for both.
    ASSERT_TRUE(runUntil([&] { return QDir(previews()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(m_viewer.shownFile));

    m_viewer.allow = false;
    EXPECT_EQ(failureOf(sendPreview(m_client, m_pdf)), "Receiving device declined the file");
}

TEST_F(HubPreviewTest, ATicketServesOnceWithinItsMinuteAndOnlyForItsSize) {
    const QByteArray bytes = pattern(1000);
    auto [status, grant] = askToShow("late.pdf", 1000);
    ASSERT_EQ(status, 200) << grant.toStdString();
    // One second past the minute. The move also gives the two later requests a fresh count, which
    // keeps this test clear of the limit of three a minute.
    m_clock = m_clock.addSecs(61);
    EXPECT_EQ(upload(grant, bytes), std::pair(403, QString("Preview permission expired or invalid")));

    std::tie(status, grant) = askToShow("twice.pdf", 1000);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(upload(grant, bytes.left(999)).first, 403); // another length than asked for
    // A new ticket, so the checks on a single use do not depend on what the wrong length did to
    // the earlier one.
    std::tie(status, grant) = askToShow("twice.pdf", 1000);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(upload(grant, bytes).first, 200);
    // Same ticket, same bytes, same clock: only the earlier use can be the reason for this
    // refusal.
    EXPECT_EQ(upload(grant, bytes), std::pair(403, QString("Preview permission expired or invalid")));
    EXPECT_EQ(m_viewer.shown, bytes);
}

TEST_F(HubPreviewTest, NamesThatCouldLeaveTheFolderAndAFourthRequestInAMinuteAreRefused) {
    struct Case {
        QJsonValue name;
        QJsonValue size;
        int status;
    };
    // Pairs around the limits: 200 characters pass and 201 do not, an empty file may be offered,
    // but a negative or fractional size may not.
    const QList<Case> cases = {
        {"a/b.pdf", 1, 400}, {"a\\b.pdf", 1, 400}, {".hidden", 1, 400}, {QString(201, 'x'), 1, 400},
        {"x.pdf", -1, 400},  {"x.pdf", 1.5, 400},  {QString(200, 'x'), 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toString().left(20).toStdString());
        EXPECT_EQ(askToShow(c.name, c.size).first, c.status);
        m_clock = m_clock.addSecs(61); // each case under its own minute
    }
    // The accepted case above put a question to the owner too; without clearing, the count at the
    // end would be 4 instead of 3.
    m_viewer.asked.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(askToShow("x.pdf", 1).first, 200);
    EXPECT_EQ(askToShow("x.pdf", 1), std::pair(429, QString("Please wait before sending another preview")));
    // The fourth request was turned away before the owner was asked.
    EXPECT_EQ(m_viewer.asked.size(), 3);
}

// --- A device that only joined: the open waits in its queue ----------------------------------

struct OpenOutcome {
    // Set last, on success and failure alike: once it is true `failure` is final, and an empty one
    // means success.
    bool ended = false;
    QString failure;
};

// Runs detached, with nobody to catch what it throws, so the error goes into `out`. Shared
// pointers and values as parameters keep everything it uses alive after the caller has returned.
Task<void> runOpen(std::shared_ptr<ViewerOpens> opens, QString token, QString path,
                   std::optional<QJsonObject> playback, std::shared_ptr<OpenOutcome> out) {
    try {
        co_await ViewerOpens::open(opens, token, path, playback);
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->ended = true;
}

// Here the file travels the other way: B hosts the session and cannot call A, so B queues the open
// and A picks it up when it polls. The viewer therefore sits on A.
class HubViewerOpenTest : public ::testing::Test {
protected:
    void join(bool polls) {
        ASSERT_TRUE(m_dir.isValid());
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        const auto joiner = [polls](DeviceOptions& options) {
            // An hour between polls: opens queued by the test stay in the queue for its whole run.
            if (!polls)
                options.pollPeriod = 3'600'000ms;
        };
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, joiner);
        // Received files land inside the storage root, as they do in the home folder.
        const auto receiving = [](DeviceOptions& options) {
            // This has to come out as the parent folder of opened(), which the copy counts look
            // into.
            options.server.receivedFolder = QFileInfo(options.identityDir).path() + QStringLiteral("/files/Received");
        };
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, receiving);
        m_viewer.installOn(*m_a);
        ASSERT_TRUE(joinByCode(*m_a, *m_b));
        m_doc = m_b->folder + QStringLiteral("/files/doc.pdf");
        ASSERT_TRUE(writeFile(m_doc, pattern(200 * 1024 + 3)));
        m_opens = m_b->feature<ViewerOpens>();
        ASSERT_TRUE(m_opens);
        // A's joining made the only session, so the first token is A's.
        m_token = m_b->server().sessions().tokens().first();
    }
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }
    // Returns at once; the caller runs the event loop until `ended`. The outcome is shared, so it
    // survives whichever side finishes first.
    std::shared_ptr<OpenOutcome> open(std::optional<QJsonObject> playback) {
        auto out = std::make_shared<OpenOutcome>();
        startDetached(runOpen(m_opens, m_token, m_doc, playback, out), "test");
        return out;
    }
    // B's places to open a file on, a device that joined B reached through its session.
    QList<ViewerDestination> destinations() const {
        // Stands in for sending through a client, which B does not have for A; being called at all
        // fails the test. The `co_return` is what makes the lambda a coroutine.
        const PreviewPush push = [](std::shared_ptr<SecurePeerClient>, QString, QJsonObject) -> Task<void> {
            ADD_FAILURE() << "a device that only joined was called";
            co_return;
        };
        const HostedOpen hosted = std::bind_front(&ViewerOpens::openHere, m_opens);
        return destinationsOf(m_b->hub->devices(), push, hosted, QDateTime::currentDateTimeUtc());
    }
    QString opened() const { return m_b->folder + QStringLiteral("/files/Received/Opened on device"); }

    QTemporaryDir m_dir;
    Viewer m_viewer;
    QString m_doc;
    QString m_token;
    std::shared_ptr<ViewerOpens> m_opens;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
};

TEST_F(HubViewerOpenTest, TheJoinedDeviceAsksFetchesShowsAndSaysItOpened) {
    join(true);
    const QJsonObject playback{{"position", 12.5}};
    const auto out = open(playback);
    // With a playback the open ends only after A has polled, asked its owner and answered, hence
    // the longer limit.
    ASSERT_TRUE(runUntil([&] { return out->ended; }, 10'000));
    EXPECT_EQ(out->failure, QString());
    EXPECT_EQ(m_viewer.asked, QStringList{"B: doc.pdf"});
    EXPECT_EQ(m_viewer.shown, readFile(m_doc));
    EXPECT_EQ(m_viewer.playback, playback);
    m_viewer.closed.complete();
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(m_viewer.shownFile); }));

    // A "no" reaches the sender at once, not after its whole wait.
    m_viewer.allow = false;
    const auto declined = open(playback);
    ASSERT_TRUE(runUntil([&] { return declined->ended; }, 10'000));
    EXPECT_EQ(declined->failure, "Receiving device could not open this file");
}

// Takes the task by value, so the frame owns it until it has ended, whoever made it.
Task<void> runTask(Task<void> task, std::shared_ptr<OpenOutcome> out) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->ended = true;
}

// A device that only joined B is among B's places to open a file: a file B serves where it lies
// opens as it is, any other as a copy that goes once a playback was taken up, and stays for the
// device to fetch later without one.
TEST_F(HubViewerOpenTest, TheJoinedDeviceIsADestinationAndFilesItCannotReachGoAsCopies) {
    join(true);
    const QList<ViewerDestination> places = destinations();
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places.first().name, QStringLiteral("A"));
    const auto openThere = [&](const QString& path, std::optional<QJsonObject> playback) {
        auto out = std::make_shared<OpenOutcome>();
        startDetached(runTask(places.first().open(path, playback), out), "test");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda
        // returning the failure text cannot do.
        EXPECT_TRUE(runUntil([&] { return out->ended; }, 10'000));
        return out->failure;
    };
    // Beside the folders of A and B, so outside what B serves in place.
    const QString outside = m_dir.path() + QStringLiteral("/elsewhere/clip.mp4");
    ASSERT_TRUE(writeFile(outside, pattern(70 * 1024)));
    struct Case {
        const char* what;
        QString path;
        std::optional<QJsonObject> playback;
        int copiesLeft;
    };
    // The case that leaves a copy comes last, otherwise its copy would be counted in the cases
    // after it.
    const QList<Case> cases{
        {"a file under the root", m_doc, QJsonObject{{"position", 1.0}}, 0},
        {"a file elsewhere, with playback", outside, QJsonObject{{"position", 3.0}}, 0},
        {"a file elsewhere, without playback", outside, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two cases show the same file: bytes left from the one before would end the wait
        // below at once and prove nothing.
        m_viewer.shown.clear();
        EXPECT_EQ(openThere(c.path, c.playback), QString());
        // Without a playback the open ends as soon as it is queued, before A has fetched anything,
        // so the showing needs a wait of its own.
        ASSERT_TRUE(runUntil([&] { return !m_viewer.shown.isEmpty(); }, 10'000));
        EXPECT_EQ(m_viewer.shown, readFile(c.path));
        m_viewer.closed.complete();
        EXPECT_EQ(m_opens->copiesInUse().size(), c.copiesLeft);
        EXPECT_EQ(QDir(opened()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), c.copiesLeft);
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The copy left for the device goes with its session: nothing else could fetch it.
    m_b->server().revoke(m_token);
    EXPECT_TRUE(runUntil([&] { return m_opens->copiesInUse().isEmpty() && !QFileInfo::exists(opened()); }));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(HubViewerOpenTest, AFifthWaitingOpenIsRefusedAndAnAckForAnotherOpenExpired) {
    join(false);
    // No playback, so each open ends once queued although A does not poll; the four keep their
    // places and fill the queue.
    for (int i = 0; i < 4; ++i) {
        const auto out = open(std::nullopt);
        ASSERT_TRUE(runUntil([&] { return out->ended; }));
        EXPECT_EQ(out->failure, QString());
    }
    const auto fifth = open(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return fifth->ended; }));
    EXPECT_EQ(fifth->failure, "Wait for the receiving device");

    // A's own client towards B, so the made-up id is the only thing wrong with the
    // acknowledgement.
    const std::shared_ptr<SecurePeerClient> client = m_a->hub->clients().first();
    try {
        await(client->json(QStringLiteral("/viewer-ack"), QJsonObject{{"requestId", "nothing"}, {"ready", true}}));
        ADD_FAILURE() << "an unknown open was acknowledged";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.message(), "Open request expired");
    }
}

} // namespace
