// Copy jobs from this computer (A) to a paired device (B), both hubs on loopback in one process.

#include "app/core/store/settings_store.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/file_server/peer_copy/web_peer_copy.h"
#include "app/services/hub/device_hub.h"
#include "tests/support/paired_hubs.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Runs copy jobs against two real hubs linked in one process and checks each job's state, message
// and counters, and the files that land on B. The permission passed to connectB decides the kind
// of target: edit gives a folder on B, read gives the Received folder, where B's owner has to
// agree first. connectB has to run before anything uses `copies`, which is null until then. A
// started job is a live object, so tests hold its pointer and run the event loop until its state
// changes.
class WebPeerCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubs = std::make_unique<PairedHubs>(dir.path());
        a = hubs->a.get();
        b = hubs->b.get();
    }
    void TearDown() override {
        // The copier was built on A's hub and sends, which belong to the hubs, so it goes before
        // them.
        copies.reset();
        hubs.reset();
    }
    void connectB(PeerPermission permission) {
        ASSERT_TRUE(hubs->connect(permission));
        copies = std::make_unique<WebPeerCopy>(*a->hub, *a->sends);
        // The link can be up before B is listed as a target; waiting here lets the tests call
        // targets().first() straight away.
        ASSERT_TRUE(runUntil([&] { return copies->targets().size() == 1; }));
    }
    QString fileOnA(const QString& name, const QByteArray& bytes) {
        const QString path = a->folder + QStringLiteral("/files/") + name;
        // The file closes when this helper returns, so its bytes are written out before a copy
        // reads the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs the event loop for up to 20 seconds until the job stops running. The same job comes
    // back even on a timeout, so the checks that follow show the state it got stuck in.
    std::shared_ptr<const WebPeerCopyJob> finished(const std::shared_ptr<const WebPeerCopyJob>& job) {
        EXPECT_TRUE(runUntil([&] { return !job->running(); }, 20'000));
        return job;
    }
    // Turns a refusal into its status so it can be compared in one line. 200 means the job was
    // accepted: it keeps running and takes up a place in the limits. lastRefusal changes only on a
    // refusal, so after a 200 it still holds the older text.
    int refusalOf(QString device, std::optional<QString> folder, QString owner, QStringList files) {
        try {
            await(copies->start(device, folder, owner, files));
        } catch (const WebPeerCopyException& e) {
            lastRefusal = e.message();
            return e.status();
        }
        return 200;
    }

    QTemporaryDir dir;
    std::unique_ptr<PairedHubs> hubs;
    Device* a = nullptr;
    Device* b = nullptr;
    std::unique_ptr<WebPeerCopy> copies;
    QString lastRefusal;
};

TEST_F(WebPeerCopyTest, IntoAFolderSkipsWhatIsThereInAnyCase) {
    connectB(PeerPermission::edit);
    const WebPeerTarget target = copies->targets().first();
    EXPECT_EQ(target.mode, WebPeerCopyMode::folder);
    EXPECT_EQ(target.id.size(), 64);
    QDir().mkpath(b->folder + QStringLiteral("/files/Inbox"));
    // Differs from report.txt only in case, and its different content shows whether the copy
    // skipped it or wrote over it.
    QFile there(b->folder + QStringLiteral("/files/Inbox/REPORT.txt"));
    ASSERT_TRUE(there.open(QIODevice::WriteOnly));
    there.write("kept");
    there.close();
    const QString report = fileOnA(QStringLiteral("report.txt"), "new report");
    const QString photo = fileOnA(QStringLiteral("photo.bin"), QByteArray(200'000, 'p'));

    // The doubled and trailing slashes are dropped before B is asked, so the answer names /Inbox
    // with / as its parent.
    const QJsonObject listing = await(copies->folders(target.id, QStringLiteral("//Inbox/")));
    EXPECT_EQ(listing.value(u"path").toString(), QStringLiteral("/Inbox"));
    EXPECT_EQ(listing.value(u"parent").toString(), QStringLiteral("/"));
    EXPECT_TRUE(listing.value(u"canAdd").toBool());

    // Two files go in: photo.bin is new and report.txt meets REPORT.txt, hence one copied and one
    // skipped. The job still ends as done, with its bytes level with its total.
    auto job = finished(await(copies->start(target.id, QStringLiteral("/Inbox"), QStringLiteral("o1"), {report, photo})));
    EXPECT_EQ(job->state, WebPeerCopyState::done);
    EXPECT_EQ(job->message, QStringLiteral("Copied 1 file to Inbox on B. 1 was already there"));
    EXPECT_EQ(job->copied, 1);
    EXPECT_EQ(job->skipped, 1);
    EXPECT_EQ(job->bytes, job->total);
    QFile copied(b->folder + QStringLiteral("/files/Inbox/photo.bin"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray(200'000, 'p'));
    QFile kept(b->folder + QStringLiteral("/files/Inbox/REPORT.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");

    // With nothing left to copy, the message names the file instead of counting.
    auto again = finished(await(copies->start(target.id, QStringLiteral("/Inbox"), QStringLiteral("o1"), {photo})));
    EXPECT_EQ(again->message, QStringLiteral("photo.bin is already in Inbox on B"));
    // Only the owner sees its jobs.
    EXPECT_EQ(copies->job(job->id, QStringLiteral("o2")), nullptr);
    EXPECT_EQ(copies->stop(job->id, QStringLiteral("o2")), nullptr);
    // Stopping a finished job does not turn it into a stopped one.
    EXPECT_EQ(copies->stop(job->id, QStringLiteral("o1"))->state, WebPeerCopyState::done);
}

TEST_F(WebPeerCopyTest, ReceivedCopiesWaitForTheOwnerWithinTheLimits) {
    connectB(PeerPermission::read);
    const WebPeerTarget target = copies->targets().first();
    ASSERT_EQ(target.mode, WebPeerCopyMode::received);
    // B's owner does not answer while the test runs.
    toolkit::Completer<InboxDecision> never;
    bool asked = false;
    b->answerFiles([never, &asked](QString, QList<InboxItem>) -> Task<std::optional<InboxDecision>> {
        asked = true;
        InboxDecision decision = co_await never;
        co_return decision;
    });
    const QString file = fileOnA(QStringLiteral("a.txt"), "a");
    // A target in received mode takes no folder, not even the root; the caller has to pass
    // nullopt.
    EXPECT_EQ(refusalOf(target.id, QStringLiteral("/"), QStringLiteral("o1"), {file}), 409);
    EXPECT_EQ(lastRefusal, QStringLiteral("Files go to the Received folder on B"));
    // The same path given twice counts as one file.
    const auto first = await(copies->start(target.id, std::nullopt, QStringLiteral("o1"), {file, file}));
    EXPECT_EQ(first->files.size(), 1);
    EXPECT_EQ(first->state, WebPeerCopyState::asking);
    EXPECT_EQ(first->message, QStringLiteral("Waiting for B to say yes"));
    // B's owner is asked, and the copy waits for the answer.
    ASSERT_TRUE(runUntil([&] { return asked; }));
    EXPECT_EQ(first->state, WebPeerCopyState::asking);
    // Stopping while B's owner is still being asked takes effect at once: the state is stopped
    // when the call returns, and the JSON does not report a stop still under way.
    const auto stopped = copies->stop(first->id, QStringLiteral("o1"));
    EXPECT_EQ(stopped->state, WebPeerCopyState::stopped);
    EXPECT_EQ(stopped->message, QStringLiteral("Stopped. Nothing was sent to B"));
    EXPECT_FALSE(stopped->toJson().value(u"stopping").toBool());
    copies->stopAll();
    // Lets the question still waiting on B's side run to its end.
    never.complete(InboxDecision::decline);

    // B asks its owner about one offer of a device at a time and refuses the others while it
    // waits, which ends those copies at once: the limits are met here by copies that each wait
    // for their own answer until they are stopped.
    copies.reset();
    WebPeerCopyOptions waiting;
    // Stands in for the real send: it looks at the cancel flag every 10 ms and ends only by
    // throwing SendStopped, so each copy holds its place until the test stops it.
    waiting.sendReceived = [](SendTarget, QStringList, std::function<bool()> cancelled,
                              std::function<void(qint64, qint64)>) -> Task<void> {
        while (!cancelled())
            co_await QCoro::sleepFor(10ms);
        throw SendStopped();
    };
    copies = std::make_unique<WebPeerCopy>(*a->hub, *a->sends, std::move(waiting));
    ASSERT_TRUE(runUntil([&] { return copies->targets().size() == 1; }));
    const QString id = copies->targets().first().id;
    const auto mine = await(copies->start(id, std::nullopt, QStringLiteral("o1"), {file}));
    await(copies->start(id, std::nullopt, QStringLiteral("o1"), {file}));
    // One owner may have two copies on their way, so o1's third is refused.
    EXPECT_EQ(refusalOf(id, std::nullopt, QStringLiteral("o1"), {file}), 429);
    EXPECT_EQ(lastRefusal, QStringLiteral("Wait for the copy on its way to finish"));
    const auto second = await(copies->start(id, std::nullopt, QStringLiteral("o2"), {file}));
    await(copies->start(id, std::nullopt, QStringLiteral("o3"), {file}));
    // o1 has two copies and o2 and o3 one each, which makes four. o4 is refused without having
    // any, because the limit of four counts all owners together.
    EXPECT_EQ(refusalOf(id, std::nullopt, QStringLiteral("o4"), {file}), 429);
    // A browser the owner revoked has its copies stopped.
    copies->stopOwnedBy({QStringLiteral("o2")});
    EXPECT_EQ(second->state, WebPeerCopyState::stopped);
    // o5 takes the place o2's stopped copy gave up, so the count is back at four and o4 is still
    // refused.
    EXPECT_EQ(refusalOf(id, std::nullopt, QStringLiteral("o5"), {file}), 200);
    EXPECT_EQ(refusalOf(id, std::nullopt, QStringLiteral("o4"), {file}), 429) << "four copies on their way";
    EXPECT_EQ(copies->stop(mine->id, QStringLiteral("o1"))->state, WebPeerCopyState::stopped);
    EXPECT_EQ(refusalOf(id, std::nullopt, QStringLiteral("o4"), {file}), 200);
    // Four copies are running again, yet an unknown device is answered with 404 and not 429.
    EXPECT_EQ(refusalOf(QString(64, u'0'), std::nullopt, QStringLiteral("o5"), {file}), 404);
    copies->stopAll();
}

TEST(WebPeerCopyFolders, NormalFormOfADeviceFolder) {
    // An empty text means the root, and repeated or trailing slashes are dropped. A path without a
    // leading slash, a name starting with a dot, a backslash, a control character or an overlong
    // text gives nullopt rather than a repaired path. The last case is 1,025 characters long.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {QString(), QStringLiteral("/")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("//Music///Live/"), QStringLiteral("/Music/Live")},
        {QStringLiteral("Music"), std::nullopt},
        {QStringLiteral("/Music/.hidden"), std::nullopt},
        {QStringLiteral("/a\\b"), std::nullopt},
        {QStringLiteral("/a\tb"), std::nullopt},
        {QStringLiteral("/") + QString(1024, u'a'), std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WebPeerCopy::remoteFolder(text), expected) << text.toStdString();
}

} // namespace
