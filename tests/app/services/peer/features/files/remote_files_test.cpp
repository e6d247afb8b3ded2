// A paired device's reach into this device's files, both ends in one process on loopback:
// listings, changes, the scope and read-only refusals, byte ranges and downloads.

#include "app/services/files/local_files_changes.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/peer_server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Stripes small enough for a test file of a few MiB.
StripeOptions smallStripes() {
    // The sizes are in bytes: pieces of 256 KiB and a smallest of 1 MiB. The striped test reads 6
    // MiB and 777 bytes, which is 24 times the piece size plus a rest, so several pieces run and
    // the end does not fall on a piece boundary.
    StripeOptions stripes;
    stripes.piece = 256 << 10;
    stripes.smallest = 1 << 20;
    stripes.lanePause = 20ms;
    return stripes;
}

// Sets up a device whose root holds Docs and Shared with one file each, and a file beside the root
// that no request may reach. The inbox, files and upload features are wired to each other here, so
// a test can follow a transfer from both ends: what the client got, and what m_sends and the disk
// show on the serving side.
class RemoteFilesTest : public PeerServerTest {
protected:
    // The order matters: the base set-up gives the folders, then come the files, the server
    // object, the features, and the start last, so the first request already meets every route.
    void SetUp() override {
        PeerServerTest::SetUp();
        // An ASSERT that fails in the base set-up returns from that function alone, so the failure
        // has to be asked for here before its members are used.
        if (HasFatalFailure())
            return;
        QDir(m_root).mkpath(QStringLiteral("Docs"));
        QDir(m_root).mkpath(QStringLiteral("Shared"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/a.txt"), "alpha"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Shared/s.txt"), "shared"));
        // This lies under m_base but next to the root, the target for the paths and links that try
        // to climb out. Its folder is not made first, so writeFile is relied on to create missing
        // parents.
        ASSERT_TRUE(writeFile(m_base + QStringLiteral("/outside/secret.txt"), "secret"));
        SecurePeerOptions options = loopbackOptions();
        // Any loopback address reaches it, so a test can move a client to another road.
        options.address = QHostAddress::AnyIPv4;
        makeServer(options, false);
        // The free space is read from m_freeBytes at each call, not copied at set-up. A test can
        // therefore assign the field while the server runs and the next room check sees the new
        // value.
        const DiskRoom::StorageReader storage = [this]() -> QCoro::Task<std::optional<QVariantMap>> {
            co_return QVariantMap{{QStringLiteral("deviceName"), QStringLiteral("Desk")},
                                  {QStringLiteral("freeBytes"), m_freeBytes}};
        };
        // The inbox answers "/part" for uploads too.
        // The inbox's "/part" answers for sends held here too, as the program wires it.
        const auto reads = std::make_shared<RemoteFilesFeature*>(nullptr);
        // The inbox and the files feature need each other: the files feature takes the inbox's
        // parts, and the inbox asks the files feature about reads. The inbox is built first with a
        // slot that is still null, and the slot is filled once the files feature exists.
        InboxDeps inboxDeps;
        // Until the slot is filled the answer is false. It holds a plain pointer, so the inbox
        // does not keep the files feature alive and the two do not own each other in a circle.
        inboxDeps.servedUnder = [reads](const QString& key, bool end) {
            return *reads && (*reads)->servedUnder(key, end);
        };
        // The inbox has to come before the other two features, since both are given the parts it
        // owns.
        m_inbox = InboxFeature::joining(*m_service, {}, std::move(inboxDeps));
        const std::shared_ptr<ReceiveParts> parts = m_inbox->receiveParts();
        // Reads from here are sends, and "/part" answers for them, as the program wires it.
        m_sends.setLinger(600'000ms);
        // Hands over the same storage reader the uploads get, the send list the tests look into,
        // and a way to ask whether a part is gone. The send list goes in as a bare pointer, so
        // m_sends must outlive its use by the feature.
        RemoteFilesDeps reach;
        reach.storage = storage;
        reach.sends = &m_sends;
        reach.partGone = [parts](const QString& key) { return parts->gone(key); };
        m_files = RemoteFilesFeature::joining(*m_service, *m_thumbnails, std::move(reach));
        *reads = m_files.get();
        // Uploads share the inbox's parts rather than keeping their own, and the storage reader,
        // so one value of m_freeBytes governs both the room question and the upload route.
        m_uploads = UploadFeature::joining(*m_service, {parts, storage});
        await(m_service->start());
    }
    // The seam is set through a free function, not on an object of this fixture, so it would stay
    // in place for the next test. Clearing it here also covers a test that left early through a
    // failed ASSERT.
    void TearDown() override {
        localchanges::setTargetSeamForTesting({});
        PeerServerTest::TearDown();
    }

    // Sends a single request exactly as given and returns the whole answer. Tests use it where the
    // client functions would hide something: the status, a header, the raw bytes, or a request the
    // client would not send in that form. It goes to the server's own port, even when the client
    // was paired through a relay.
    PeerAnswer ask(const QByteArray& method, const QByteArray& target, const QString& token,
                   const QByteArray& body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(), {method, target, token, headers, body});
    }
    // Sorted, so a comparison does not depend on the order in which the device lists its items.
    static QStringList pathsOf(const QList<RemoteEntry>& entries) {
        QStringList out;
        for (const RemoteEntry& entry : entries)
            out.append(entry.path);
        out.sort();
        return out;
    }

    // The sends shown for the files read from here.
    QList<PeerSend> sendsOf(const QString& name) const {
        // The entries are copied out of the shared pointers, so the result is a snapshot. A test
        // that waits for a state has to call this again on each look.
        QList<PeerSend> found;
        for (const PeerSendPtr& send : m_sends.list())
            if (send->name == name)
                found.append(*send);
        return found;
    }

    // Declared ahead of the features, and so destroyed after the fixture's own pointers to them,
    // because the files feature holds its address.
    PeerSends m_sends;
    // 1 TiB, so room plays no part unless a test lowers it. Tests set it relative to
    // DiskRoom::kReserveBytes, as a check leaves that much untouched.
    qint64 m_freeBytes = qint64(1) << 40;
    std::unique_ptr<Thumbnails> m_thumbnails = Thumbnails::overHostChannels();
    std::shared_ptr<RemoteFilesFeature> m_files;
    std::shared_ptr<InboxFeature> m_inbox;
    std::shared_ptr<UploadFeature> m_uploads;
};

// Lists the files in which an unfinished upload is kept beside its target. QDir::Hidden is needed
// because names with a leading dot are otherwise left out, and the list would look empty.
QStringList hiddenParts(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".parvolan-*")}, QDir::Files | QDir::Hidden);
}

// The four changes build on each other: the copy needs the folder made by mkdir and the name given
// by rename. Results are checked both through a listing and on the disk, so an answer of success
// alone is not enough.
TEST_F(RemoteFilesTest, APairedDeviceListsCreatesRenamesCopiesAndMovesItems) {
    const auto client = paired(PeerPermission::edit);
    const QList<RemoteEntry> top = await(remoteList(client, QStringLiteral("/")));
    EXPECT_EQ(pathsOf(top), (QStringList{"/Docs", "/Shared"}));
    const QList<RemoteEntry> docs = await(remoteList(client, QStringLiteral("/Docs")));
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0].path, "/Docs/a.txt");
    EXPECT_FALSE(docs[0].directory);
    EXPECT_EQ(docs[0].size, 5);
    EXPECT_TRUE(docs[0].modified.isValid());

    await(remoteAction(client, QStringLiteral("mkdir"), {{"path", "/"}, {"name", "New"}}));
    await(remoteAction(client, QStringLiteral("rename"), {{"path", "/Docs/a.txt"}, {"name", "b.txt"}}));
    await(remoteAction(client, QStringLiteral("copy"), {{"path", "/Docs/b.txt"}, {"destination", "/New"}}));
    await(remoteAction(client, QStringLiteral("move"), {{"path", "/Shared/s.txt"}, {"destination", "/New"}}));
    EXPECT_EQ(pathsOf(await(remoteList(client, QStringLiteral("/New")))), (QStringList{"/New/b.txt", "/New/s.txt"}));
    EXPECT_EQ(readFile(m_root + "/Docs/b.txt"), "alpha");
    EXPECT_EQ(readFile(m_root + "/New/b.txt"), "alpha");
    EXPECT_FALSE(QFile::exists(m_root + "/Shared/s.txt"));

    // A name that is taken is refused, never replaced.
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("copy"), {{"path", "/Docs/b.txt"}, {"destination", "/New"}})),
              "Destination already has an item with this name");
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("zap"), {{"path", "/Docs/b.txt"}})), "Unknown operation");
    // b.txt is a file, so no folder can lie below it. The two failures are compared with each
    // other instead of with a fixed text: a change reports a missing place the way a listing does.
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("mkdir"), {{"path", "/Docs/b.txt/x"}, {"name", "y"}})),
              failureOf(remoteList(client, QStringLiteral("/Docs/b.txt/x"))));
}

TEST_F(RemoteFilesTest, AReadSessionIsRefusedEveryWriteAndChangesNothing) {
    const auto client = paired(PeerPermission::read);
    EXPECT_EQ(await(remoteList(client, QStringLiteral("/Docs"))).size(), 1);
    // The unknown operation is in the list on purpose. An edit session hears "Unknown operation"
    // for it, but a read session gets the same 403 as for a real write, so the permission is
    // settled before the name is looked at.
    const QList<std::pair<QString, QJsonObject>> writes = {
        {"mkdir", {{"path", "/"}, {"name", "New"}}},
        {"rename", {{"path", "/Docs/a.txt"}, {"name", "b.txt"}}},
        {"copy", {{"path", "/Docs/a.txt"}, {"destination", "/Shared"}}},
        {"move", {{"path", "/Docs/a.txt"}, {"destination", "/Shared"}}},
        {"trash", {{"path", "/Docs/a.txt"}}},
        {"zap", {{"path", "/Docs/a.txt"}}},
    };
    for (const auto& [operation, body] : writes) {
        SCOPED_TRACE(operation.toStdString());
        const PeerAnswer answer = ask("POST", "/" + operation.toLatin1(), client->token(),
                                      QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.error(), "Read-only access");
    }
    // The room question changes nothing but still needs edit access, as it is asked ahead of an
    // upload. Its refusal has a text of its own, which a later test uses to tell which step
    // stopped an upload.
    const PeerAnswer room = ask("GET", "/room?path=/&size=1", client->token());
    EXPECT_EQ(room.status, 403);
    EXPECT_EQ(room.error(), "Edit access required");
    // Hidden entries are included, so a refused trash or copy that left a dot folder or a part
    // behind would show up too.
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"Docs", "Shared"}));
    EXPECT_EQ(QDir(m_root + "/Docs").entryList(QDir::Files), QStringList{"a.txt"});
    EXPECT_EQ(QDir(m_root + "/Shared").entryList(QDir::Files), QStringList{"s.txt"});

    // An edit session that uses another method for a write is told so.
    const auto editor = paired(PeerPermission::edit);
    // The session may write and the operation exists, so the method is the one thing left to
    // refuse, and the answer is 405 instead of 403.
    const PeerAnswer put = ask("PUT", "/mkdir", editor->token(), R"({"path":"/","name":"New"})");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.error(), "Unsupported method");
}

// Checks the root and the scope with paths that are wrong as text and with links whose text looks
// fine but whose target lies elsewhere. The latter can be caught only by resolving the link.
TEST_F(RemoteFilesTest, PathsThatLeaveTheRootOrTheScopeAreRefused) {
    ASSERT_EQ(::symlink(QFile::encodeName(m_base + "/outside").constData(),
                        QFile::encodeName(m_root + "/Docs/out").constData()),
              0);
    // This link stays inside the root but leaves /Shared, so it tells the scope check apart from
    // the root check: it is harmless for the whole session and out of bounds for the scoped one.
    ASSERT_EQ(::symlink(QFile::encodeName(m_root + "/Docs").constData(),
                        QFile::encodeName(m_root + "/Shared/docs-link").constData()),
              0);
    const auto whole = paired(PeerPermission::edit);
    const auto scoped = paired(PeerPermission::edit, QStringList{m_root + "/Shared"});
    struct Case {
        const char* name;
        std::shared_ptr<SecurePeerClient> client;
        QByteArray target;
        QString refusal;
    };
    // The dot-dot targets would really arrive if they were followed: /Docs/.. is the root, one
    // step more is m_base, and outside/secret.txt is there. The encoded form spells the same path,
    // so the check has to see it after decoding.
    const QList<Case> cases = {
        {"dot-dot steps", whole, "/file?path=/Docs/../../outside/secret.txt", "Invalid path"},
        {"encoded dot-dot", whole, "/file?path=%2FDocs%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret.txt", "Invalid path"},
        {"no leading slash", whole, "/file?path=Docs/a.txt", "Invalid path"},
        {"a link out of the root", whole, "/file?path=/Docs/out/secret.txt", "This shortcut leads outside your storage"},
        {"listing through a link out", whole, "/list?path=/Docs/out", "This shortcut leads outside your storage"},
        {"outside the scope", scoped, "/file?path=/Docs/a.txt", "Not shared with this device"},
        {"a link out of the scope", scoped, "/file?path=/Shared/docs-link/a.txt", "Not shared with this device"},
        {"the root of a scoped session", scoped, "/room?path=/&size=1", "Not shared with this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerAnswer answer = ask("GET", c.target, c.client->token());
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.error(), c.refusal);
        // Both the file's name and its content contain this word, so the answer may neither leak
        // the bytes nor repeat the path.
        EXPECT_FALSE(answer.raw.contains("secret"));
    }
    // Changes are held to the scope the same way, at their item and at their destination.
    EXPECT_EQ(failureOf(remoteAction(scoped, QStringLiteral("copy"), {{"path", "/Shared/s.txt"}, {"destination", "/Docs"}})),
              "Not shared with this device");
    // /Shared is what was shared, and renaming it would change an item of the root, which is
    // outside the scope. The folder's contents may be changed, the folder itself may not.
    EXPECT_EQ(failureOf(remoteAction(scoped, QStringLiteral("rename"), {{"path", "/Shared"}, {"name", "Gone"}})),
              "Not shared with this device");
    // The scoped session may list "/", as shown at the end of this test, but being able to list it
    // gives no right to create there.
    EXPECT_EQ(failureOf(remoteAction(scoped, QStringLiteral("mkdir"), {{"path", "/"}, {"name", "Top"}})),
              "Not shared with this device");
    // The refusals are checked on the disk as well: the copy's source is still there and neither
    // target was made.
    EXPECT_TRUE(QFile::exists(m_root + "/Shared/s.txt"));
    EXPECT_FALSE(QFile::exists(m_root + "/Docs/s.txt"));
    EXPECT_FALSE(QFile::exists(m_root + "/Top"));

    // At its root a scoped session sees its folders, not the root's items.
    EXPECT_EQ(pathsOf(await(remoteList(scoped, QStringLiteral("/")))), QStringList{"/Shared"});
}

// A check for a free name followed by a move leaves a gap in which another program can take the
// name. The seam writes into just that gap, so the change itself has to refuse a taken target, as
// the earlier check has already passed.
TEST_F(RemoteFilesTest, AnItemThatAppearsAtTheTargetMeanwhileIsNeverReplaced) {
    const auto client = paired(PeerPermission::edit);
    QDir(m_root).mkpath(QStringLiteral("New"));
    const QString target = m_root + "/New/a.txt";
    // Someone else writes the target after every check has passed, just before the move claims it.
    localchanges::setTargetSeamForTesting([target](const QString&, const QString& to) {
        if (to == target && !QFile::exists(target))
            writeFile(target, "theirs");
    });
    for (const char* operation : {"move", "copy"}) {
        SCOPED_TRACE(operation);
        // The previous pass left "theirs" at the target. Without the removal the second operation
        // would be stopped by the ordinary name check and never get as far as the seam.
        QFile::remove(target);
        EXPECT_EQ(failureOf(remoteAction(client, QString::fromLatin1(operation),
                                         {{"path", "/Docs/a.txt"}, {"destination", "/New"}})),
                  "Destination already has an item with this name");
        // Neither side may lose: the newcomer keeps its bytes, and the source is still in place,
        // which matters most for the move.
        EXPECT_EQ(readFile(target), "theirs");
        EXPECT_EQ(readFile(m_root + "/Docs/a.txt"), "alpha");
    }
    const QString renamed = m_root + "/Docs/b.txt";
    // This replaces the seam set above. The rename stays in its folder and reports a taken name in
    // other words than move and copy do.
    localchanges::setTargetSeamForTesting([renamed](const QString&, const QString& to) {
        if (to == renamed && !QFile::exists(renamed))
            writeFile(renamed, "theirs");
    });
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("rename"), {{"path", "/Docs/a.txt"}, {"name", "b.txt"}})),
              "An item with this name already exists");
    EXPECT_EQ(readFile(renamed), "theirs");
    EXPECT_EQ(readFile(m_root + "/Docs/a.txt"), "alpha");
}

TEST_F(RemoteFilesTest, FileBytesComeWholeOrAsOneRange) {
    // With 200 bytes the last valid position is 199, which is the number the clamped ranges below
    // end on.
    const QByteArray content = pattern(200);
    ASSERT_TRUE(writeFile(m_root + "/Docs/data.bin", content));
    const auto client = paired(PeerPermission::read);
    struct Case {
        const char* range;
        int status;
        QByteArray contentRange;
        QByteArray body;
    };
    // A range that reaches past the end is cut to the file: 190-5000 gives 190-199, and the last
    // 500 bytes of 200 are the whole file, still answered as 206. A range that holds no byte at
    // all gets 416: 200- starts right behind the last byte, and -0 asks for none.
    const QList<Case> cases = {
        {nullptr, 200, {}, content},
        {"bytes=10-19", 206, "bytes 10-19/200", content.mid(10, 10)},
        {"bytes=150-", 206, "bytes 150-199/200", content.mid(150)},
        {"bytes=-500", 206, "bytes 0-199/200", content},
        {"bytes=190-5000", 206, "bytes 190-199/200", content.mid(190)},
        {"bytes=200-", 416, "bytes */200", {}},
        {"bytes=-0", 416, "bytes */200", {}},
        // Headers that cannot be read are ignored: the whole file.
        {"bytes=20-10", 200, {}, content},
        {"items=0-9", 200, {}, content},
        {"bytes=0-1,5-6", 200, {}, content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        QList<QPair<QByteArray, QByteArray>> headers;
        // A null range sends no header at all, which is a different request from one with an empty
        // value.
        if (c.range)
            headers.append(QPair<QByteArray, QByteArray>("Range", c.range));
        const PeerAnswer answer = ask("GET", "/file?path=/Docs/data.bin", client->token(), {}, headers);
        EXPECT_EQ(answer.status, c.status);
        // For a plain 200 the expected value is empty: the header must be absent, or a client
        // would take the whole file for a part.
        EXPECT_EQ(answer.header("content-range"), c.contentRange);
        EXPECT_EQ(answer.header("accept-ranges"), "bytes");
        if (c.status == 416) {
            EXPECT_EQ(answer.error(), "Range not satisfiable");
        } else {
            // The body starts after the first blank line, whose four bytes are skipped.
            EXPECT_EQ(answer.raw.mid(answer.raw.indexOf("\r\n\r\n") + 4), c.body);
        }
    }
    const PeerAnswer folder = ask("GET", "/file?path=/Docs", client->token());
    EXPECT_EQ(folder.status, 400);
    EXPECT_EQ(folder.error(), "Not a file");
    // Striped reads are served; lanes of this device's own are not.
    const PeerAnswer ticket = ask("POST", "/lane-ticket", client->token(), "{}");
    EXPECT_EQ(ticket.status, 404);
    EXPECT_EQ(ticket.error(), "No lanes here");
}

// Follows one download from both ends, then tries a taken local name and a folder. The bytes
// gather in a ".part" file beside the target, so the target's name appears once the file is
// complete and the part must be gone by then.
TEST_F(RemoteFilesTest, ADownloadLandsWholeAndNeverTouchesAnExistingFile) {
    const QByteArray content = pattern(3 << 20);
    ASSERT_TRUE(writeFile(m_root + "/Docs/big.bin", content));
    const auto client = paired(PeerPermission::read);
    const QString local = m_base + "/local/big.bin";
    QDir().mkpath(m_base + "/local");
    qint64 lastReceived = 0;
    qint64 lastTotal = 0;
    DownloadOptions options;
    options.onProgress = [&](qint64 received, qint64 total) {
        lastReceived = received;
        lastTotal = total;
    };
    await(download(client, QStringLiteral("/Docs/big.bin"), local, options));
    EXPECT_EQ(readFile(local), content);
    EXPECT_EQ(lastReceived, content.size());
    EXPECT_EQ(lastTotal, content.size());
    EXPECT_FALSE(QFile::exists(local + ".part"));
    // The owner saw it go as one send to the device.
    const QList<PeerSend> sent = sendsOf("big.bin");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].device, "Phone");
    EXPECT_EQ(sent[0].state, PeerSendState::done);
    EXPECT_EQ(sent[0].sent, content.size());

    // An existing file is left as it is; a refused read leaves nothing behind.
    ASSERT_TRUE(writeFile(m_base + "/local/mine.bin", "mine"));
    EXPECT_FALSE(failureOf(download(client, QStringLiteral("/Docs/big.bin"), m_base + "/local/mine.bin")).isEmpty());
    EXPECT_EQ(readFile(m_base + "/local/mine.bin"), "mine");
    EXPECT_EQ(failureOf(download(client, QStringLiteral("/Docs"), m_base + "/local/docs")), "Not a file");
    // The full listing is compared, hidden files included, so a leftover part of either failed
    // download would be noticed.
    EXPECT_EQ(QDir(m_base + "/local").entryList(QDir::Files | QDir::Hidden), (QStringList{"big.bin", "mine.bin"}));
}

TEST_F(RemoteFilesTest, ADownloadCutByARoadChangeGoesOnFromTheBytesThatArrived) {
    // Large enough that bytes are still to come when the first progress report moves the client to
    // its other road.
    const QByteArray content = pattern(6 << 20);
    ASSERT_TRUE(writeFile(m_root + "/Docs/big.bin", content));
    const auto client = paired(PeerPermission::read);
    const QString local = m_base + "/big.bin";
    QList<qint64> positions;
    DownloadOptions options;
    const quint16 port = m_service->boundPort();
    // The first report arranges the move, but a timer of zero carries it out from the event loop,
    // so the road does not change underneath the download while it is still inside its own
    // callback. The client is captured by value to keep it alive until then.
    options.onProgress = [&, port](qint64 received, qint64) {
        if (positions.isEmpty())
            QTimer::singleShot(0, [client, port] { client->moveTo(QStringLiteral("127.0.0.2"), port); });
        positions.append(received);
    };
    await(download(client, QStringLiteral("/Docs/big.bin"), local, options));
    EXPECT_EQ(readFile(local), content);
    ASSERT_FALSE(positions.isEmpty());
    // Every step goes forward: the second request asked for the rest, not the whole file again.
    for (qsizetype i = 1; i < positions.size(); ++i)
        EXPECT_GT(positions[i], positions[i - 1]);
    // Without this the test could pass on a download that never changed roads.
    EXPECT_EQ(client->road().host(), "127.0.0.2");
    // The read that broke off was held, and its resume went on as the same send.
    const QList<PeerSend> sent = sendsOf("big.bin");
    // A second entry would mean the resume was taken for a new read. The sent count equals the
    // file size, so the bytes from before the break and after it are counted together.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].state, PeerSendState::done);
    EXPECT_EQ(sent[0].sent, content.size());
}

TEST_F(RemoteFilesTest, ALargeFileComesInStripesEachByteOnceThoughLanesBreak) {
    const QByteArray content = pattern((6 << 20) + 777);
    ASSERT_TRUE(writeFile(m_root + "/Docs/big.bin", content));
    // The client is paired through the relay's port, so its connections run through the relay and
    // can be cut there while the server keeps running.
    CuttingRelay relay(m_service->boundPort());
    const auto client = paired(PeerPermission::read, std::nullopt, relay.port());
    // Striping depends on what the device says it can do. If the feature were missing, the rest of
    // the test would say nothing about lanes.
    ASSERT_TRUE(client->peerFeatures().contains("stripes"));
    const QString local = m_base + "/big.bin";
    qint64 added = 0;
    qint64 last = 0;
    DownloadOptions options;
    options.stripes = smallStripes();
    options.onProgress = [&](qint64 received, qint64 total) {
        // Once the stripes run, two lanes lose their connection mid-piece.
        if (added == 0)
            relay.arm(2, 100 << 10);
        added += received - last;
        last = received;
        EXPECT_EQ(total, content.size());
    };
    await(download(client, QStringLiteral("/Docs/big.bin"), local, options));
    // Confirms that both breaks took place. With the cut set at 100 KiB and pieces of 256 KiB, a
    // lane breaks inside a piece, not between two.
    EXPECT_EQ(relay.cutsMade(), 2);
    // Whole, and no byte written twice: a broken piece went on from its first unwritten byte.
    EXPECT_EQ(readFile(local), content);
    EXPECT_EQ(added, content.size());
    EXPECT_FALSE(QFile::exists(local + ".part"));
    // The first read and every lane were one send, done with the last byte.
    const QList<PeerSend> sent = sendsOf("big.bin");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].state, PeerSendState::done);
    EXPECT_EQ(sent[0].sent, content.size());
}

// A stream of a range (a film playing through the loopback proxy) whose road breaks midway
// goes on from its next byte on the device's next road.
TEST_F(RemoteFilesTest, ARangeWhoseRoadBreaksGoesOnOnTheNextRoad) {
    const QByteArray content = pattern(16 << 20);
    ASSERT_TRUE(writeFile(m_root + "/Docs/film.mkv", content));
    CuttingRelay relay(m_service->boundPort());
    const auto client = paired(PeerPermission::read, std::nullopt, relay.port());
    // Starts at byte 1000 with no end given, so the range runs to the end of the file and the
    // expected size is 16 MiB less 1000 bytes.
    const RemoteRangeReply reply = await(openRemoteRange(client, QStringLiteral("/Docs/film.mkv"), 1000, std::nullopt));
    // Taking a piece first makes sure the stream is already running over the relay before its road
    // is broken.
    QByteArray got = await(reply.next()).value_or(QByteArray());
    ASSERT_FALSE(got.isEmpty());
    // The new road has to be set before the cut. It leads straight to the server, so the resumed
    // stream no longer passes the relay that is about to break the old one.
    client->moveTo(QStringLiteral("127.0.0.2"), m_service->boundPort());
    relay.arm(1, 0);
    while (const std::optional<QByteArray> piece = await(reply.next()))
        got += *piece;
    EXPECT_EQ(relay.cutsMade(), 1);
    EXPECT_EQ(got.size(), content.size() - 1000);
    // Compared as a truth value so that a failure does not print two byte arrays of almost 16 MiB.
    EXPECT_TRUE(got == content.mid(1000));
}

TEST_F(RemoteFilesTest, AStoppedStripedDownloadLeavesNothingBehind) {
    {
        // Larger than what the connection holds on its way, so no read of it ends whole.
        QFile big(m_root + "/Docs/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Growing the file by resize avoids holding or writing 64 MiB of test data; the content
        // does not matter here.
        ASSERT_TRUE(big.resize(64 << 20));
    }
    const auto client = paired(PeerPermission::read);
    const QString local = m_base + "/big.bin";
    bool stop = false;
    DownloadOptions options;
    options.stripes = smallStripes();
    // The download polls this while it runs, and the first progress report makes it true. The stop
    // therefore meets a transfer that has already received bytes and has a part on the disk to
    // clean up.
    options.cancelled = [&] { return stop; };
    options.onProgress = [&](qint64, qint64) { stop = true; };
    EXPECT_EQ(failureOf(download(client, QStringLiteral("/Docs/big.bin"), local, options)), "Download cancelled");
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_FALSE(QFile::exists(local + ".part"));
    // The device ended its part: the send stops now, not when the wait for its lanes is up.
    EXPECT_TRUE(runUntil([&] {
        // The client's failure can reach the test before the server has noted the end of its
        // reads, so the state is polled with a fresh snapshot each time. The linger was set to ten
        // minutes in SetUp, far longer than the stop should take.
        const QList<PeerSend> sent = sendsOf("big.bin");
        return sent.size() == 1 && sent[0].state == PeerSendState::stopped;
    }));
}

// Taking back a device's access ends every read it runs, whatever kind: the device stops
// receiving bytes at once instead of getting the rest of the file.
TEST_F(RemoteFilesTest, RevokingADeviceEndsTheReadsItRuns) {
    const qint64 total = qint64(1) << 30;
    {
        QFile big(m_root + "/Docs/huge.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(total)); // sparse: nothing is written
    }
    struct Case {
        const char* what;
        QByteArray target;
        QByteArray range;
    };
    // The three targets cover reads that are tracked in different ways: by a part id, by a stripe
    // id, and as a preview. The stripe's range names the last byte of 1 GiB, 1073741823, so each
    // of them would run through the whole file if it were not stopped.
    const QList<Case> cases = {
        {"the whole file under a part id", "/file?path=/Docs/huge.bin&part=0123456789abcdef0123456789abcdef", {}},
        {"a stripe", "/file?path=/Docs/huge.bin&stripe=0123456789abcdef", "bytes=0-1073741823"},
        {"a preview", "/file?path=/Docs/huge.bin&preview=1", "bytes=0-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case pairs anew, because the revoke at the end of the previous one made that
        // client's token useless.
        const auto client = paired(PeerPermission::read);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!c.range.isEmpty())
            headers.append({"Range", c.range});
        CountingRead read(m_service->boundPort(), m_service->fingerprint(),
                          peerRequestBytes({"GET", c.target, client->token(), headers, {}}));
        // Waits until more than 4 MiB have come, so the revoke meets a read in full flow and not
        // one that is still being checked at its start.
        ASSERT_TRUE(runUntil([&] { return read.bytes() > (4 << 20); }, 20'000));
        m_service->state()->revoke(client->token());
        // Kept for the failure message, which tells how many bytes still came after the revoke.
        const qint64 atRevoke = read.bytes();
        QElapsedTimer since;
        since.start();
        // Bytes already handed to the connection cannot be called back, so the read may still
        // receive as much as loopback holds in flight. Anything beyond that would mean the server
        // went on sending.
        EXPECT_TRUE(read.endsWithin(loopbackBytesInFlight()))
            << read.bytes() - atRevoke << " bytes " << since.elapsed() << " ms after the revoke";
        read.abort();
        EXPECT_LT(read.bytes(), total);
    }
    // Every send the reads made ended stopped.
    for (const PeerSend& send : sendsOf("huge.bin"))
        EXPECT_EQ(send.state, PeerSendState::stopped);
    // Three reads ran but two sends are expected, so not every kind of read is shown to the owner
    // as a send.
    EXPECT_EQ(sendsOf("huge.bin").size(), 2);
}

TEST_F(RemoteFilesTest, RoomAndStorageAnswerFromTheHostsFacts) {
    const auto client = paired(PeerPermission::edit);
    const std::optional<QJsonObject> facts = await(remoteStorage(client));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->value("deviceName").toString(), "Desk");

    // With the reserve taken off, exactly 1,000 bytes are free: a file of 1,000 fits and one of
    // 1,001 does not, which pins the limit to the byte.
    m_freeBytes = DiskRoom::kReserveBytes + 1'000;
    await(checkRoom(client, QStringLiteral("/Docs"), 1'000));
    const QString refusal = failureOf(checkRoom(client, QStringLiteral("/Docs"), 1'001));
    EXPECT_FALSE(refusal.isEmpty());
    // Asked directly, the route gives the same text as the client's check, with 507 as its status,
    // so the client passes on the device's own words.
    const PeerAnswer refused = ask("GET", "/room?path=/Docs&size=1001", client->token());
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.error(), refusal);
    // A size that is not a number asks for no room at all.
    m_freeBytes = 0;
    // Nothing is free here, so any real size would be refused. The 200 shows that the size was
    // dropped, not read as some large number.
    EXPECT_EQ(ask("GET", "/room?path=/Docs&size=lots", client->token()).status, 200);
}

TEST_F(RemoteFilesTest, AnUploadLandsUnderItsNameAndNeverReplacesAnItem) {
    const auto client = paired(PeerPermission::edit);
    const QString local = m_base + "/notes.txt";
    ASSERT_TRUE(writeFile(local, pattern(70'000)));
    qint64 lastSent = 0;
    await(upload(client, local, QStringLiteral("/Docs"), {}, [&](qint64 sent, qint64) { lastSent = sent; }));
    EXPECT_EQ(readFile(m_root + "/Docs/notes.txt"), pattern(70'000));
    EXPECT_EQ(lastSent, 70'000);

    // The local file now differs from the one on the device, so a replacement would be visible in
    // the bytes checked below.
    ASSERT_TRUE(writeFile(local, "newer"));
    EXPECT_EQ(failureOf(upload(client, local, QStringLiteral("/Docs"))), "File already exists");
    EXPECT_EQ(readFile(m_root + "/Docs/notes.txt"), pattern(70'000));
    EXPECT_EQ(failureOf(upload(client, local, QStringLiteral("/Docs/../.."))), "Invalid path");
    // A read session is stopped by the room question already, and by the route itself.
    const auto reader = paired(PeerPermission::read);
    // The two refusals differ in text. "Edit access required" is the room question's answer, so
    // the client gave up before sending, while the direct request below reaches the upload route
    // and is told "Read-only access".
    EXPECT_EQ(failureOf(upload(reader, local, QStringLiteral("/Shared"))), "Edit access required");
    const PeerAnswer readOnly = ask("POST", "/upload?path=/Shared&name=notes.txt", reader->token(), "newer");
    EXPECT_EQ(readOnly.status, 403);
    EXPECT_EQ(readOnly.error(), "Read-only access");
    EXPECT_EQ(failureOf(upload(paired(PeerPermission::edit, QStringList{m_root + "/Shared"}), local,
                               QStringLiteral("/Docs"))),
              "Not shared with this device");
    EXPECT_FALSE(QFile::exists(m_root + "/Shared/notes.txt"));

    // A file that appears at the name while the upload waits for its resume stays.
    const QString part = SecurePeerClient::newId();
    // Ten bytes are announced but four are sent. The route answers 409 and keeps the four, since a
    // named part can be continued.
    const PeerAnswer first = ask("POST", "/upload?path=/Docs&name=race.txt&size=10&offset=0&part=" + part.toLatin1(),
                                 client->token(), "abcd");
    EXPECT_EQ(first.status, 409);
    EXPECT_EQ(first.error(), "Transfer interrupted");
    ASSERT_EQ(hiddenParts(m_root + "/Docs").size(), 1);
    ASSERT_TRUE(writeFile(m_root + "/Docs/race.txt", "theirs"));
    // The resume is valid, as 4 bytes held and 6 sent make the announced 10. The failure can thus
    // come only from the name, which was free at the first request and is taken by now. Being
    // final, it also removes the part.
    const PeerAnswer rest = ask("POST", "/upload?path=/Docs&name=race.txt&size=10&offset=4&part=" + part.toLatin1(),
                                client->token(), "efghij");
    EXPECT_EQ(rest.status, 400);
    EXPECT_EQ(rest.error(), "File already exists");
    EXPECT_EQ(readFile(m_root + "/Docs/race.txt"), "theirs");
    EXPECT_TRUE(hiddenParts(m_root + "/Docs").isEmpty());
}

TEST_F(RemoteFilesTest, UploadPartsResumeOnlyWhereTheyLeftOff) {
    const auto client = paired(PeerPermission::edit);
    // The part id comes last so that it can be appended, followed by the step's own offset.
    const QByteArray url = "/upload?path=/Docs&name=p.bin&size=10&part=";
    const QString part = SecurePeerClient::newId();
    struct Step {
        const char* name;
        QByteArray query;
        QByteArray body;
        int status;
        QString error;
    };
    // The steps share one part id and depend on their order. Nothing is held at first, so even a
    // later offset is "gone". After four bytes the one offset accepted is 4, and 4 plus 6
    // completes the 10. The finished transfer is still remembered: offset 10 with no bytes
    // succeeds again, while offset 4 is behind it.
    const QList<Step> steps = {
        {"an offset that is not a number", "&offset=abc", "x", 409, "That transfer is gone"},
        {"a first request past the start", "&offset=3", "x", 409, "That transfer is gone"},
        {"the first four bytes", "&offset=0", "0123", 409, "Transfer interrupted"},
        {"a resume from the wrong byte", "&offset=2", "23456789", 409, "That transfer moved on"},
        {"the rest", "&offset=4", "456789", 200, {}},
        // The sender that lost the answer asks how much arrived and sends from there: nothing.
        {"the end asked again", "&offset=10", "", 200, {}},
        {"the rest sent again", "&offset=4", "456789", 409, "That transfer moved on"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const PeerAnswer answer = ask("POST", url + part.toLatin1() + step.query, client->token(), step.body);
        EXPECT_EQ(answer.status, step.status) << answer.raw.constData();
        EXPECT_EQ(answer.error(), step.error);
    }
    // Read after the repeated requests, so it also shows that they did not append to or rewrite
    // the finished file.
    EXPECT_EQ(readFile(m_root + "/Docs/p.bin"), "0123456789");

    // Three bytes are announced and four come. No part id is given, and neither the file nor a
    // part may be left behind.
    const PeerAnswer tooBig = ask("POST", "/upload?path=/Docs&name=big.bin&size=3", client->token(), "1234");
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(tooBig.error(), "File is bigger than it said");
    EXPECT_FALSE(QFile::exists(m_root + "/Docs/big.bin"));
    EXPECT_TRUE(hiddenParts(m_root + "/Docs").isEmpty());
}

TEST_F(RemoteFilesTest, AnUploadCutByARoadChangeGoesOnFromWhatArrived) {
    const auto client = paired(PeerPermission::edit);
    const QByteArray content = pattern(24 << 20);
    const QString local = m_base + "/big.bin";
    ASSERT_TRUE(writeFile(local, content));
    const quint16 port = m_service->boundPort();
    bool moved = false;
    QList<qint64> positions;
    // The move waits for a quarter of the file, 6 of 24 MiB, so there is something to resume from
    // and plenty left to send. The flag keeps later reports from moving the client again, and the
    // timer takes the move out of the callback.
    await(upload(client, local, QStringLiteral("/Docs"), {}, [&, port](qint64 sent, qint64) {
        positions.append(sent);
        if (!moved && sent >= content.size() / 4) {
            moved = true;
            QTimer::singleShot(0, [client, port] { client->moveTo(QStringLiteral("127.0.0.2"), port); });
        }
    }));
    EXPECT_TRUE(moved);
    EXPECT_EQ(readFile(m_root + "/Docs/big.bin"), content);
    EXPECT_TRUE(hiddenParts(m_root + "/Docs").isEmpty());
    EXPECT_EQ(client->road().host(), "127.0.0.2");
}

TEST_F(RemoteFilesTest, AnUploadThatDoesNotFitIsRefusedBeforeAnyByte) {
    const auto client = paired(PeerPermission::edit);
    const QString local = m_base + "/notes.txt";
    ASSERT_TRUE(writeFile(local, pattern(5'000)));
    // One byte short: the reserve leaves 4,999 for a file of 5,000.
    m_freeBytes = DiskRoom::kReserveBytes + 4'999;
    const QString refusal = failureOf(upload(client, local, QStringLiteral("/Docs")));
    EXPECT_FALSE(refusal.isEmpty());
    // The upload fails with the very text of the room check, so the sender learns the reason from
    // the question it asks first.
    EXPECT_EQ(refusal, failureOf(checkRoom(client, QStringLiteral("/Docs"), 5'000)));
    EXPECT_FALSE(QFile::exists(m_root + "/Docs/notes.txt"));
    // The route itself refuses what the sender did not ask about.
    const PeerAnswer direct = ask("POST", "/upload?path=/Docs&name=notes.txt&size=5000", client->token(), "x");
    // The body is a single byte that would easily fit. The refusal rests on the announced size of
    // 5,000, and 507 instead of 409 shows that it was not treated as a broken transfer.
    EXPECT_EQ(direct.status, 507);
    EXPECT_TRUE(hiddenParts(m_root + "/Docs").isEmpty());
}

// Takes a file through the trash and back by its id, then looks at what the trash refuses: the
// storage root, and folders with hidden content unless the request says otherwise.
TEST_F(RemoteFilesTest, DeletedItemsWaitInTheTrashAndComeBackOnlyToAFreePlace) {
    const auto client = paired(PeerPermission::edit);
    await(remoteAction(client, QStringLiteral("trash"), {{"path", "/Docs/a.txt"}}));
    EXPECT_FALSE(QFile::exists(m_root + "/Docs/a.txt"));
    const QJsonArray items = await(client->json(QStringLiteral("/trash-list"))).value("items").toArray();
    ASSERT_EQ(items.size(), 1);
    const QJsonObject item = items[0].toObject();
    EXPECT_EQ(item.value("path").toString(), "/Docs/a.txt");
    EXPECT_EQ(item.value("name").toString(), "a.txt");
    const QString id = item.value("id").toString();
    EXPECT_EQ(id.size(), 64);

    // The place was taken meanwhile: the restore fails and both stay.
    ASSERT_TRUE(writeFile(m_root + "/Docs/a.txt", "new"));
    // The failed restore must not use up the entry, as the same id is used again once the place is
    // free.
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("restore"), {{"id", id}})),
              "Original location already contains an item with this name");
    EXPECT_EQ(readFile(m_root + "/Docs/a.txt"), "new");
    ASSERT_TRUE(QFile::remove(m_root + "/Docs/a.txt"));
    await(remoteAction(client, QStringLiteral("restore"), {{"id", id}}));
    EXPECT_EQ(readFile(m_root + "/Docs/a.txt"), "alpha");
    EXPECT_TRUE(await(client->json(QStringLiteral("/trash-list"))).value("items").toArray().isEmpty());
    // An id is not a path. One of another form is turned away as a bad request instead of being
    // looked up.
    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("restore"), {{"id", "../x"}})), "Invalid request");

    EXPECT_EQ(failureOf(remoteAction(client, QStringLiteral("trash"), {{"path", "/"}})), "Cannot delete storage");
    // Hidden items would be out of sight in the trash; the desktop's own companions do not count.
    ASSERT_TRUE(writeFile(m_root + "/Plain/.DS_Store", "x"));
    ASSERT_TRUE(writeFile(m_root + "/Plain/._a", "x"));
    await(remoteAction(client, QStringLiteral("trash"), {{"path", "/Plain"}}));
    ASSERT_TRUE(writeFile(m_root + "/Repo/.git/HEAD", "x"));
    // Asked directly to see the status: 409 marks a refusal the sender can answer by repeating the
    // request, as the next call does with "moved" set.
    const PeerAnswer hidden = ask("POST", "/trash", client->token(), R"({"path":"/Repo"})");
    EXPECT_EQ(hidden.status, 409);
    EXPECT_EQ(hidden.error(), "Holds hidden files");
    EXPECT_TRUE(QFile::exists(m_root + "/Repo/.git/HEAD"));
    await(remoteAction(client, QStringLiteral("trash"), {{"path", "/Repo"}, {"moved", true}}));
    EXPECT_FALSE(QFile::exists(m_root + "/Repo"));
    // Plain and Repo. The restored a.txt has left the list, and the refused requests added nothing
    // to it.
    EXPECT_EQ(await(client->json(QStringLiteral("/trash-list"))).value("items").toArray().size(), 2);
}

} // namespace
