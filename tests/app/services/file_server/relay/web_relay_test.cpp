// Browsers open another device's files through this computer: a web file server with the device
// relay in front of one hub (A) that is connected to another device (B), both on loopback.

#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/relay/web_relay_feature.h"
#include "app/services/files/disk_room.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "tests/app/services/file_server/web_test_client.h"
#include "tests/support/paired_hubs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Sends real HTTP requests to a web file server on A, whose relay feature passes them on to B, and
// checks the answers and what is left on both disks. Two owners decide: A's owner lets the browser
// in through askBrowser, and B's owner is asked about that browser through answerRelays. A test
// therefore calls connectB, then admit for a session cookie, then get or post on a path built by
// under. The hooks read decision, gateAnswer and roomHere when they are called, so a test can
// change them between requests.
class WebRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubs = std::make_unique<PairedHubs>(dir.path());
        a = hubs->a.get();
        b = hubs->b.get();
        // Keeps every question B's owner gets, so tests can count them, and answers with whatever
        // gateAnswer holds at that moment.
        b->answerRelays([this](PeerRelayAsk ask) -> Task<PeerRelayAnswer> {
            relayAsks.append(ask);
            co_return gateAnswer;
        });
        // Ten bytes, each equal to its own offset, so a range's body shows which bytes were sent.
        // The size and range checks below rely on this content.
        writeOnB(QStringLiteral("notes.txt"), "0123456789");

        WebRelayOptions relay;
        // Staging lies inside the test's own folder, so tests can check that nothing is left in
        // it.
        relay.tempRoot = [root = dir.path() + QStringLiteral("/staging")] { return root; };
        relay.bodySilence = 2'000ms;
        relay.storage = [this]() -> Task<std::optional<QVariantMap>> {
            // Without roomHere the free space is reported as unknown, which is what every test but
            // the chunked upload uses.
            if (!roomHere)
                co_return std::nullopt;
            co_return QVariantMap{{QStringLiteral("freeBytes"), roomHere()}};
        };
        FileServerOptions options;
        options.address = QHostAddress::LocalHost;
        // Port 0 lets the system pick a free one; the real number is read back once the server has
        // started.
        options.port = 0;
        options.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}}; };
        options.hostName = [] { return QStringLiteral("studio"); };
        store = std::make_unique<SettingsStore>(dir.path() + QStringLiteral("/web.json"));
        options.store = store.get();
        FileServerHooks hooks;
        hooks.askBrowser = [this](WebAccessAsk) -> Task<std::optional<WebAccessDecision>> { co_return decision; };
        server = std::make_unique<FileServerService>(options, hooks, nullptr);
        server->addFeature(std::make_shared<WebRelayFeature>(std::make_shared<WebRelayApi>(*a->hub, relay)));
        ASSERT_TRUE(await(server->startServer()).has_value());
        port = server->port();
    }
    void TearDown() override {
        // The server goes first because its relay works on A's hub, which the hubs own. The store
        // outlives the server, which was given a plain pointer to it.
        await(server->stopServer());
        server.reset();
        hubs.reset();
        // A browser let go at the end is written down in a worker: the folder goes after it.
        await(store->flush());
    }

    void connectB(PeerPermission permission) {
        ASSERT_TRUE(hubs->connect(permission));
        // under() builds its paths from B's id, so no request makes sense before the id is known.
        ASSERT_TRUE(runUntil([&] { return !idOfB().isEmpty(); }));
    }
    // Takes the first connected device that has told its id, which is enough with a single peer.
    // Empty means that none has yet.
    QString idOfB() const {
        for (const ConnectedDevice& device : a->hub->devices())
            if (device.client && device.client->peerId())
                return *device.client->peerId();
        return {};
    }
    void writeOnB(const QString& relative, const QByteArray& bytes) {
        const QString path = b->folder + QStringLiteral("/files/") + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readOnB(const QString& relative) const {
        QFile file(b->folder + QStringLiteral("/files/") + relative);
        // The marker keeps a file that does not exist apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A browser the owner lets in with `granted`; its session cookie.
    QByteArray admit(WebAccessDecision granted) {
        // Set before the first request, because that request makes the server ask A's owner.
        decision = granted;
        // Admission takes two requests. The page request raises the question and returns a cookie
        // for it, drainEvents lets the answer arrive, and the state request trades that cookie for
        // the session cookie. Each call makes a new browser with a session of its own.
        const WebAnswerSeen waiting = askWeb(port, {"GET", "/", {{"Accept", "text/html"}, {"User-Agent", kAgent}}, {}});
        const QByteArray ask = waiting.cookie("parvolan_ask").value_or(QByteArray());
        drainEvents();
        const WebAnswerSeen state = askWeb(port, {"GET", "/_velk/state", {{"Cookie", "parvolan_ask=" + ask}}, {}});
        return "parvolan_web=" + state.cookie("parvolan_web").value_or(QByteArray());
    }
    // A browser's first request through a device starts that device's owner's question and
    // hears "waiting"; like the browser application, the test asks again once it was answered.
    WebAnswerSeen relayed(const WebRequestOut& ask) {
        const WebAnswerSeen first = askWeb(port, ask);
        // Only a 403 that says "waiting" is sent again, and only once. Other refusals, such as
        // "denied" or a missing edit right, come back as they are.
        if (first.status != 403 || first.json().value(u"error").toString() != u"waiting")
            return first;
        drainEvents();
        return askWeb(port, ask);
    }
    WebAnswerSeen get(const QByteArray& cookie, const QByteArray& target, QByteArray range = {}) {
        QList<QPair<QByteArray, QByteArray>> headers{{"Cookie", cookie}};
        if (!range.isEmpty())
            headers.append({"Range", range});
        return relayed({"GET", target, headers, {}});
    }
    WebAnswerSeen post(const QByteArray& cookie, const QByteArray& target, const QByteArray& body) {
        return relayed({"POST", target,
                        {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + QByteArray::number(port)},
                         {"Content-Type", "application/json"}},
                        body});
    }
    // Looks the id up at each call, so it may only be used after connectB.
    QByteArray under(const QByteArray& rest) const { return "/peer-api/d/" + idOfB().toLatin1() + rest; }

    static inline const QByteArray kAgent = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0";
    QTemporaryDir dir;
    std::unique_ptr<PairedHubs> hubs;
    Device* a = nullptr;
    Device* b = nullptr;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<FileServerService> server;
    quint16 port = 0;
    WebAccessDecision decision = WebAccessDecision::allowEdit;
    QList<PeerRelayAsk> relayAsks;
    PeerRelayAnswer gateAnswer = PeerRelayAnswer::once;
    // The free bytes this computer's disk has for staging; empty: unknown.
    std::function<qint64()> roomHere;
};

TEST_F(WebRelayTest, ListsTheDeviceAndBrowsesItInTheBrowsersName) {
    connectB(PeerPermission::edit);
    const QByteArray cookie = admit(WebAccessDecision::allowEdit);

    const QJsonObject listed = get(cookie, "/peer-api/devices").json();
    const QJsonArray devices = listed.value(u"devices").toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject device = devices.first().toObject();
    EXPECT_EQ(device.value(u"id").toString(), idOfB());
    EXPECT_EQ(device.value(u"name").toString(), QStringLiteral("B"));
    EXPECT_TRUE(device.value(u"online").toBool());
    EXPECT_FALSE(device.contains(u"update"));

    const WebAnswerSeen hello = get(cookie, under("/hello"));
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.header("cache-control"), "no-store");
    EXPECT_EQ(hello.json().value(u"permission").toString(), QStringLiteral("edit"));
    EXPECT_EQ(hello.json().value(u"name").toString(), QStringLiteral("B"));

    // The path is percent-encoded: %2F is the root folder, which holds only the notes.txt written
    // in SetUp.
    const QJsonArray entries = get(cookie, under("/list?path=%2F")).json().value(u"entries").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries.first().toObject().value(u"path").toString().endsWith(u"notes.txt"));
    EXPECT_EQ(entries.first().toObject().value(u"size").toInteger(), 10);

    // B's owner was asked about this very browser, by the name it gave this computer.
    ASSERT_FALSE(relayAsks.isEmpty());
    EXPECT_EQ(relayAsks.last().relay.id.size(), 16);
    EXPECT_TRUE(relayAsks.last().relay.name.endsWith(u" on Linux")) << relayAsks.last().relay.name.toStdString();
}

TEST_F(WebRelayTest, FileRangesAsTheBrowserAsks) {
    connectB(PeerPermission::read);
    const QByteArray cookie = admit(WebAccessDecision::allowView);
    struct Case {
        QByteArray query;
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    // The file has 10 bytes, so 7- runs to offset 9 and -3 starts at 10 - 3 = 7. A suffix longer
    // than the file, -30, gives the whole file but still as 206. An empty suffix, a reversed
    // range, several ranges and a bare dash are 416. A download ignores the range and gets the
    // whole file with 200.
    const QList<Case> cases{
        {"", "", 200, "0123456789", ""},
        {"", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"", "bytes=7-", 206, "789", "bytes 7-9/10"},
        {"", " bytes=-3 ", 206, "789", "bytes 7-9/10"},
        {"", "bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        {"", "bytes=-0", 416, "", ""},
        {"", "bytes=5-2", 416, "", ""},
        {"", "bytes=2-5,7-8", 416, "", ""},
        {"", "bytes=-", 416, "", ""},
        {"&download=1", "bytes=2-5", 200, "0123456789", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.toStdString() + c.query.toStdString());
        const WebAnswerSeen seen = get(cookie, under("/file?path=%2Fnotes.txt" + c.query), c.range);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.header("content-range"), c.contentRange);
        // A 416 carries no file, so the headers that describe one are checked only on the other
        // answers.
        if (c.status != 416) {
            EXPECT_EQ(seen.header("content-type"), "text/plain");
            EXPECT_EQ(seen.header("accept-ranges"), "bytes");
        }
    }
    EXPECT_TRUE(get(cookie, under("/file?path=%2Fnotes.txt&download=1")).header("content-disposition").startsWith("attachment"));
}

TEST_F(WebRelayTest, ChangesNeedEditOnBothSides) {
    connectB(PeerPermission::edit);
    const QByteArray editor = admit(WebAccessDecision::allowEdit);

    EXPECT_EQ(post(editor, under("/mkdir"), R"({"path":"/","name":"Made"})").status, 200);
    EXPECT_TRUE(QFileInfo(b->folder + QStringLiteral("/files/Made")).isDir());
    const QByteArray bytes(300'000, 'u');
    // Sent directly because post() would label the bytes as JSON. No second try is needed, since
    // the mkdir above already got the answer of B's owner.
    const WebAnswerSeen uploaded = askWeb(
        port, {"POST", under("/upload?path=%2FMade&name=up.bin"),
               {{"Cookie", editor}, {"Origin", "http://127.0.0.1:" + QByteArray::number(port)}}, bytes});
    EXPECT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
    EXPECT_EQ(readOnB(QStringLiteral("Made/up.bin")), bytes);
    // A finished upload leaves nothing behind in staging.
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/staging")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // The body is not JSON either, yet the answer is 404: an unknown operation is reported ahead
    // of a bad body.
    const WebAnswerSeen unknown = post(editor, under("/format"), "not json at all");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json().value(u"error").toString(), QStringLiteral("Unknown operation"));
    // Valid JSON, but an array where the operation expects an object.
    const WebAnswerSeen badBody = post(editor, under("/rename"), "[1,2]");
    EXPECT_EQ(badBody.status, 400);
    EXPECT_EQ(badBody.json().value(u"error").toString(), QStringLiteral("Invalid request"));
    // The request is well formed and the failure is about the missing file, so any 4xx will do.
    const WebAnswerSeen refused = post(editor, under("/rename"), R"({"path":"/nothing-here","name":"x"})");
    EXPECT_EQ(refused.status / 100, 4) << refused.body.toStdString();
}

// An upload without a length is staged here with its room checked as it comes: it stops while
// this computer's disk keeps its reserve, and neither staging nor the device keeps any of it.
TEST_F(WebRelayTest, AChunkedUploadStopsBeforeThisComputersDiskFills) {
    connectB(PeerPermission::edit);
    const QByteArray editor = admit(WebAccessDecision::allowEdit);
    // Gets the question to B's owner out of the way. The upload below is sent only once, and would
    // otherwise be answered with "waiting".
    ASSERT_EQ(get(editor, under("/hello")).status, 200);
    const QString staging = dir.path() + QStringLiteral("/staging");
    const qint64 mib = 1024 * 1024;
    // Free space shrinks by whatever staging holds, as on a real disk. It starts 6 MiB above the
    // reserve, so once 6 MiB are staged only the reserve is left, and the 12 MiB body cannot fit.
    roomHere = [staging, mib] {
        qint64 used = 0;
        QDirIterator files(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            used += files.nextFileInfo().size();
        return DiskRoom::kReserveBytes + 6 * mib - used;
    };
    const QByteArray body(12 * mib, 'u');
    QByteArray framed;
    // Each chunk is its length in hex, a line break, the data and another line break: 256 KiB is
    // written as 40000, and 12 MiB make 48 chunks. The zero chunk added below ends the body.
    for (qsizetype at = 0; at < body.size(); at += 256 * 1024)
        framed += QByteArray::number(256 * 1024, 16) + "\r\n" + body.mid(at, 256 * 1024) + "\r\n";
    WebRequestOut out{"POST", under("/upload?path=%2F&name=large.bin"),
                      {{"Cookie", editor}, {"Origin", "http://127.0.0.1:" + QByteArray::number(port)},
                       {"Transfer-Encoding", "chunked"}},
                      framed + "0\r\n\r\n"};
    // A chunked body announces no total, so the relay cannot refuse it up front and has to check
    // the room as the bytes arrive.
    out.withLength = false;
    const WebAnswerSeen refused = askWeb(port, out);
    // A refusal sent while the browser still sends can be reset before it is read.
    if (refused.status != 0) {
        EXPECT_EQ(refused.status, 507) << refused.body.toStdString();
    }
    EXPECT_TRUE(QDir(staging).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(readOnB(QStringLiteral("large.bin")), "<missing>");
}

// The device the upload goes to checked the declared size before the first byte; when its disk
// fills meanwhile (another program), it stops as the bytes come and says so in the same words.
TEST_F(WebRelayTest, TheReceivingDeviceStopsWhenItsDiskFillsDuringARelayedUpload) {
    connectB(PeerPermission::edit);
    const QByteArray editor = admit(WebAccessDecision::allowEdit);
    // Settles the question to B's owner first, so the 24 MiB body does not have to be sent twice.
    ASSERT_EQ(get(editor, under("/hello")).status, 200);
    const qint64 mib = 1024 * 1024;
    const QString filesOfB = b->folder + QStringLiteral("/files");
    b->hub->hooks().storageInfo = [filesOfB, mib]() -> Task<std::optional<QVariantMap>> {
        // Room for the whole file until B begins to write it; then another program takes the disk.
        const QStringList parts = QDir(filesOfB).entryList({QStringLiteral(".parvolan-*.part")}, QDir::Files | QDir::Hidden);
        // An empty part file does not count as writing yet. The 24 MiB body fits the 40 MiB above
        // the reserve when its size is checked, then no longer fits the 1 MiB left once the first
        // bytes are on disk.
        const bool writing = !parts.isEmpty() && QFileInfo(QDir(filesOfB).filePath(parts.front())).size() > 0;
        const qint64 free = DiskRoom::kReserveBytes + (writing ? 1 : 40) * mib;
        co_return QVariantMap{{QStringLiteral("deviceName"), QStringLiteral("B")}, {QStringLiteral("freeBytes"), free}};
    };
    const QByteArray body(24 * mib, 'u');
    const WebAnswerSeen refused = post(editor, under("/upload?path=%2F&name=large.bin"), body);
    EXPECT_EQ(refused.status, 507) << refused.body.toStdString();
    EXPECT_TRUE(refused.json().value(u"error").toString().startsWith(u"Not enough space on B: it needs "))
        << refused.body.toStdString();
    EXPECT_EQ(readOnB(QStringLiteral("large.bin")), "<missing>");
    // The answer can arrive before B has removed its part file, so the test waits for the removal.
    EXPECT_TRUE(runUntil([&] {
        return QDir(filesOfB).entryList({QStringLiteral(".parvolan-*.part")}, QDir::Files | QDir::Hidden).isEmpty();
    })) << "the part B began stays";
}

// B's owner let the browser through A for good; forgetting A on B takes that answer along, so
// the same browser through A is asked about again.
TEST_F(WebRelayTest, AnAnswerForGoodGoesWhenItsDeviceIsForgotten) {
    connectB(PeerPermission::read);
    const QByteArray cookie = admit(WebAccessDecision::allowView);
    gateAnswer = PeerRelayAnswer::always;
    ASSERT_EQ(get(cookie, under("/hello")).status, 200);
    // Counted after the first request, so the second one proves that the lasting answer is used
    // without another question.
    const qsizetype asked = relayAsks.size();
    ASSERT_EQ(get(cookie, under("/hello")).status, 200);
    EXPECT_EQ(relayAsks.size(), asked);

    // The ids are collected first, because forgetting a device changes the list being walked.
    QStringList known;
    for (const KnownDevice& device : b->known->devices())
        known.append(device.id);
    ASSERT_FALSE(known.isEmpty());
    for (const QString& id : known)
        await(b->known->forget(id));
    drainEvents();
    EXPECT_EQ(get(cookie, under("/hello")).status, 200);
    // Exactly one more question: the kept answer is gone, and the first try and its repeat share
    // the new one.
    EXPECT_EQ(relayAsks.size(), asked + 1);
}

TEST_F(WebRelayTest, AReadOnlyGrantMakesTheBrowserAReader) {
    connectB(PeerPermission::read);
    const QByteArray editor = admit(WebAccessDecision::allowEdit);
    // A let this browser edit, but B gave A only read, and the browser is told the lesser of the
    // two.
    EXPECT_EQ(get(editor, under("/hello")).json().value(u"permission").toString(), QStringLiteral("read"));
    const WebAnswerSeen refused = post(editor, under("/mkdir"), R"({"path":"/","name":"Made"})");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json().value(u"error").toString(), QStringLiteral("Edit access required"));
    // Listing the trash changes nothing, yet it needs the edit right as well.
    EXPECT_EQ(get(editor, under("/trash-list")).status, 403);
    EXPECT_FALSE(QFileInfo::exists(b->folder + QStringLiteral("/files/Made")));
}

TEST_F(WebRelayTest, FailuresMapToTheirAnswers) {
    connectB(PeerPermission::edit);
    const QByteArray cookie = admit(WebAccessDecision::allowEdit);
    struct Case {
        QByteArray target;
        int status;
        QString error;
    };
    // A well-formed id that is not connected gets its own message, while a path with no operation
    // or an empty id is simply not found. A path that does not start at the root and a missing
    // path are both answered with 400.
    const QList<Case> cases{
        {"/peer-api/d/" + QByteArray(32, 'a') + "/hello", 404, QStringLiteral("That device is not connected")},
        {"/peer-api/d/abc", 404, QStringLiteral("Not found")},
        {"/peer-api/d//hello", 404, QStringLiteral("Not found")},
        {under("/list?path=Music"), 400, QStringLiteral("Invalid path")},
        {under("/file"), 400, QStringLiteral("Invalid path")},
        {under("/nothing"), 404, QStringLiteral("Not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const WebAnswerSeen seen = get(cookie, c.target);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.json().value(u"error").toString(), c.error);
    }
    // B's owner says no to another browser: it is turned away without a second question.
    gateAnswer = PeerRelayAnswer::no;
    // A second admission gives a browser B's owner has not decided about; the first one keeps its
    // earlier yes.
    const QByteArray other = admit(WebAccessDecision::allowEdit);
    const qsizetype asked = relayAsks.size();
    const WebAnswerSeen denied = get(other, under("/list"));
    // The line above already sent two requests, one that raised the question and one that was
    // denied. This third one is refused on the stored answer, so the count rises by one only.
    EXPECT_EQ(get(other, under("/list")).status, 403);
    EXPECT_EQ(relayAsks.size(), asked + 1);
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.json(), (QJsonObject{{QStringLiteral("error"), QStringLiteral("denied")},
                                          {QStringLiteral("device"), QStringLiteral("B")}}));
    EXPECT_EQ(askWeb(port, {"PUT", under("/list"), {{"Cookie", cookie}}, {}}).status, 404);
}

// A browser that reads its answer only when told to: meanwhile the bytes wait in the network.
class SlowBrowser {
public:
    SlowBrowser(quint16 port, const QByteArray& cookie, const QByteArray& target) {
        // Once 64 KiB lie unread, Qt stops taking bytes from the system. The system's buffers then
        // fill, and TCP holds the sender back, which is what makes this browser slow.
        m_socket.setReadBufferSize(64 * 1024);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            if (m_reading)
                take();
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_ended = true; });
        // Connection: close makes the server hang up after the answer, so the disconnect marks its
        // end.
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                   "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
        QObject::connect(&m_socket, &QTcpSocket::connected, [this, request] { m_socket.write(request); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    // Reads until `bytes` of the body came (or the answer ended), then stops reading.
    bool readUntil(qint64 bytes) {
        m_reading = true;
        const bool came = runUntil([&] {
            take();
            return m_body >= bytes || m_ended;
        }, 20'000);
        m_reading = false;
        // The wait also ends when the answer does, so the count is checked again. The body may be
        // somewhat past `bytes`, because take() empties the whole buffer.
        return came && m_body >= bytes;
    }
    // Reads whatever comes until the server ends the answer.
    bool readToEnd() {
        m_reading = true;
        return runUntil([&] {
            take();
            return m_ended;
        }, 30'000);
    }
    qint64 body() const { return m_body; }
    QByteArray head() const { return m_head; }

private:
    // Collects bytes as the head until the blank line, which may arrive split over several reads.
    // After that the body is only counted, not kept, so a large file costs no memory here.
    void take() {
        const QByteArray bytes = m_socket.readAll();
        if (m_headDone) {
            m_body += bytes.size();
            return;
        }
        m_head += bytes;
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_headDone = true;
        // The read that completes the head may already carry body bytes. With 164 bytes in all and
        // the blank line at 100, 164 - 100 - 4 = 60 of them are body.
        m_body = m_head.size() - end - 4;
        m_head.truncate(end);
    }

    QTcpSocket m_socket;
    QByteArray m_head;
    bool m_headDone = false;
    qint64 m_body = 0;
    bool m_reading = true;
    bool m_ended = false;
};

// A read on a browser's behalf whose browser drains it slowly holds at most its window on this
// computer, whatever B could send meanwhile.
TEST_F(WebRelayTest, ASlowRelayedReadHoldsAtMostItsWindow) {
    connectB(PeerPermission::read);
    writeOnB(QStringLiteral("big.bin"), QByteArray(32 * 1024 * 1024, 'b'));
    std::shared_ptr<SecurePeerClient> client;
    for (const ConnectedDevice& device : a->hub->devices()) {
        // Takes a client that speaks for a made-up browser, so the reply can be watched directly
        // without the web server in between.
        if (device.client)
            client = device.client->relayedFor(WebRelayMarker{QStringLiteral("0123456789abcdef"), QStringLiteral("Slow")}.header());
    }
    ASSERT_TRUE(client);
    const auto opening = [&] { return await(openRemoteRange(client, QStringLiteral("/big.bin"), 0, std::nullopt)); };
    std::optional<RemoteRangeReply> reply;
    // The first try fails while B's owner is being asked; once the events have run, the same call
    // goes through.
    try {
        reply = opening();
    } catch (const PeerRequestException&) {
        // B's owner is asked about the browser first.
        drainEvents();
        reply = opening();
    }
    // Each round takes one piece, which makes room for more, then watches for 300 ms. The wait has
    // to time out: if it succeeded, more than the window would have been held.
    for (int pause = 0; pause < 3; ++pause) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(await(reply->next()));
        EXPECT_FALSE(runUntil([&] { return reply->held() > kRemoteRangeWindow; }, 300));
    }
}

// The three ends that can cut a relayed read: A drops its link to B, B revokes the sessions it
// gave out, or A's owner disconnects the browser.
enum class TakenBack { deviceForgottenHere, thisComputerRevokedThere, browserRevokedHere };

class WebRelayTakenBackTest : public WebRelayTest, public ::testing::WithParamInterface<TakenBack> {};

// A slow browser reading a large file of B through this computer: whichever owner takes access
// back, the read ends there, short of the file, instead of running on from what was fetched.
TEST_P(WebRelayTakenBackTest, ASlowRelayedReadEnds) {
    connectB(PeerPermission::read);
    const QByteArray cookie = admit(WebAccessDecision::allowView);
    ASSERT_EQ(get(cookie, under("/hello")).status, 200);
    // Far more than the 2 MiB read below plus what the sockets between the three can hold, so the
    // read is still unfinished when access is taken back.
    constexpr qint64 kSize = 64 * 1024 * 1024;
    writeOnB(QStringLiteral("big.bin"), QByteArray(kSize, 'b'));

    SlowBrowser browser(port, cookie, under("/file?path=%2Fbig.bin"));
    ASSERT_TRUE(browser.readUntil(2 * 1024 * 1024));
    EXPECT_TRUE(browser.head().startsWith("HTTP/1.1 200")) << browser.head().toStdString();
    // The browser stays away while the network between the three fills up.
    runUntil([] { return false; }, 300);
    switch (GetParam()) {
    case TakenBack::deviceForgottenHere:
        for (const ConnectedDevice& device : a->hub->devices()) {
            if (device.client)
                a->hub->disconnect(device);
        }
        break;
    case TakenBack::thisComputerRevokedThere:
        // Loops over a copy, since revoking a token changes the list of sessions.
        for (const QString& token : QStringList(b->server().sessions().tokens()))
            b->server().revoke(token);
        break;
    case TakenBack::browserRevokedHere:
        for (const BrowserInfo& info : server->currentConnectedBrowsers())
            server->disconnectBrowser(info.id);
        break;
    }
    // Waiting for the end matters as much as the size: a read left hanging would also be short of
    // the file.
    EXPECT_TRUE(browser.readToEnd());
    EXPECT_LT(browser.body(), kSize);
}

INSTANTIATE_TEST_SUITE_P(EachOwner, WebRelayTakenBackTest,
                         ::testing::Values(TakenBack::deviceForgottenHere, TakenBack::thisComputerRevokedThere,
                                           TakenBack::browserRevokedHere));

TEST(WebRelayPaths, ChangesAreTheSevenOperationsRightBelowADevice) {
    // Only an operation directly below a device id counts: a read such as list, anything deeper
    // and an empty id do not.
    EXPECT_TRUE(WebRelayApi::isChange(QStringLiteral("/peer-api/d/ab12/upload")));
    EXPECT_TRUE(WebRelayApi::isChange(QStringLiteral("/peer-api/d/ab12/restore")));
    EXPECT_FALSE(WebRelayApi::isChange(QStringLiteral("/peer-api/d/ab12/list")));
    EXPECT_FALSE(WebRelayApi::isChange(QStringLiteral("/peer-api/d/ab12/mkdir/more")));
    EXPECT_FALSE(WebRelayApi::isChange(QStringLiteral("/peer-api/d//mkdir")));
    EXPECT_TRUE(WebRelayApi::handles(QStringLiteral("/peer-api/devices")));
    EXPECT_FALSE(WebRelayApi::handles(QStringLiteral("/peer-api/devices/x")));
    // With no browser given, the marker falls back to a fixed id and name. The name is
    // percent-encoded, so its spaces and apostrophe become %20 and %27.
    EXPECT_EQ(WebRelayMarker::of(std::nullopt).header(), QStringLiteral("local;This%20device%27s%20browser"));
}

} // namespace
