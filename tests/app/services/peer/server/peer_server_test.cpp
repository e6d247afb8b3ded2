/*
 * Runs a SecurePeerService on a loopback port and judges it mainly by the answers that come back
 * over TLS. The fixture puts an identity in place, starts the server and offers helpers that open
 * sessions, install routes and send requests: ask() waits for the answer, while send() hands back
 * a request in flight so that several can overlap. A request has to pass the origin, session and
 * permission checks before its handler runs, and writes then also take turns. Tests steer this
 * with a clock moved by hand, shortened waits and completers that hold a handler open.
 */
#include "app/core/http/http_message.h"
#include "app/core/http/self_signed.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_words.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

class PeerServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString identity = m_dir.filePath("secure-peer");
        // The identity has to be there before start(); the openssl test later expects this very
        // certificate from the server.
        ASSERT_TRUE(writePeerIdentity(identity));

        m_now = QDateTime::currentDateTimeUtc();
        SecurePeerService::Options options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        // Read at the time of each call, so adding seconds to m_now takes effect at once for
        // sessions and remembered answers.
        options.now = [this] { return m_now; };
        // How long a write may wait for its turn. It runs in real time, not on m_now: a queued
        // write gives up while the test's clock stands still.
        options.writeWait = 200ms;
        // Much shorter than writeWait, so a running write refreshes its session several times
        // before a waiting one gives up.
        options.keepAlivePeriod = 20ms;
        options.bodyInactivity = 2s;
        options.receivedFolder = m_dir.filePath("received");
        m_service = std::make_unique<SecurePeerService>(identity, m_dir.path(), QString(), m_known,
                                                        nullptr, options);
        await(m_service->start());
        m_port = m_service->boundPort();
        // The sink is shared by the whole process and captures this fixture, so TearDown must
        // remove it before the fixture goes.
        LoggingService::setSink([this](const LogRecord& record) { m_log.append(record.line); });
    }
    void TearDown() override {
        LoggingService::setSink({});
        await(m_service->dispose());
        // Lets work that is still queued finish while the members it may use are alive.
        drainEvents();
    }

    // Opens a session straight on the server, without pairing, and returns its token. No scope
    // means the whole device; a list of folders narrows it, and rows for the whole device then
    // refuse the session.
    QString session(PeerPermission permission, std::optional<QStringList> scope = std::nullopt) {
        return m_service->openSession(PeerSession(QStringLiteral("Phone"), permission, QStringLiteral("127.0.0.1"),
                                                  KnownDevices_id(), {}, scope, scope, std::nullopt, m_now));
    }
    // One fixed id for every session, so two sessions of a test belong to the same device and
    // differ only by token. The relay test expects this id in the question.
    static std::optional<QString> KnownDevices_id() { return QStringLiteral("0123456789abcdef0123456789abcdef"); }

    // A row of the route table, answered by `route`.
    void row(QByteArray method, QString path, PeerRoute route, PeerAccess access = PeerAccess::session,
             bool writes = false, QString refusal = {}) {
        PeerRouteRule rule;
        rule.method = std::move(method);
        rule.path = std::move(path);
        rule.access = access;
        // Rows marked as writes run one after another, and a repeated operation id gets the first
        // run's answer.
        rule.writes = writes;
        rule.refusal = std::move(refusal);
        m_service->installRoute(rule, std::move(route));
    }
    void writeRow(QString path, PeerRoute route) { row("POST", std::move(path), std::move(route), PeerAccess::session, true); }

    PeerAnswer ask(OutgoingPeerRequest outgoing) { return askPeer(m_port, m_service->fingerprint(), outgoing); }
    std::unique_ptr<PeerRequestInFlight> send(OutgoingPeerRequest outgoing) {
        return sendPeer(m_port, m_service->fingerprint(), outgoing);
    }

    QTemporaryDir m_dir;
    // The devices this test's server knows, kept in a store of its own.
    SettingsStore m_settings{m_dir.filePath("settings.json")};
    // Refers to m_settings and is used by m_service, so the three must stay declared in this
    // order: the server is destroyed first and the store last.
    KnownDevices m_known{m_settings};
    QDateTime m_now;
    std::unique_ptr<SecurePeerService> m_service;
    quint16 m_port = 0;
    QStringList m_log;
};

// A Qt client that pins the device's certificate, as peers do, holds; one that pins another
// fingerprint is refused in the handshake and hears nothing.
// Peers send and fetch GiBs here: the running server speaks OpenSSL itself, whose bodies skip
// Qt's socket buffers (the two engines answer alike from outside, so only the server can say).
TEST_F(PeerServerTest, SpeaksItsOwnOpenSslToPeers) {
    EXPECT_TRUE(m_service->speaksOwnTls());
}

TEST_F(PeerServerTest, PresentsItsCertificateToAPinnedClient) {
    for (const bool rightPin : {true, false}) {
        SCOPED_TRACE(rightPin ? "right pin" : "wrong pin");
        const QString pin = rightPin ? m_service->fingerprint() : QString(64, QLatin1Char('0'));
        // The request carries no token, so with the right pin a 403 is the sign that it went
        // through the handshake and reached the server.
        PeerRequestInFlight client(m_port, pin, peerRequestBytes({}));
        // With the wrong pin the socket never becomes encrypted, so the wait has to end on done()
        // as well.
        ASSERT_TRUE(runUntil([&] { return client.socket().isEncrypted() || client.done(); }));
        if (rightPin) {
            const QSslCertificate presented = client.socket().peerCertificate();
            EXPECT_EQ(presented.subjectInfo(QSslCertificate::CommonName), QStringList{"Parvolan private device"});
            EXPECT_EQ(certificateFingerprint(presented.toDer()), m_service->fingerprint());
            EXPECT_EQ(client.answer().status, 403);
        } else {
            EXPECT_FALSE(client.socket().isEncrypted());
            EXPECT_TRUE(client.answer().raw.isEmpty());
        }
    }
}

// The real tools, as a peer's stack would see the server.
TEST_F(PeerServerTest, AnswersCurlWithTheCommonHeadersAndOpensslSeesTheSubject) {
    const QString token = session(PeerPermission::read);
    const QString url = QStringLiteral("https://127.0.0.1:%1/nothing-here").arg(m_port);
    // The same unknown path is asked twice: without a token the session check refuses it with 403,
    // and with one it gets as far as the route lookup and its 404.
    for (const QStringList& extra : {QStringList{}, QStringList{"-H", "Authorization: Bearer " + token}}) {
        QProcess curl;
        // -k accepts the self-signed certificate, and "-D -" writes the headers to standard
        // output, where the checks below look for them.
        curl.start("curl", QStringList{"-k", "-s", "-D", "-", url} + extra);
        // The server runs in this very process, so the wait must keep events moving instead of
        // blocking on curl.
        ASSERT_TRUE(runUntil([&] { return curl.state() == QProcess::NotRunning; }, 20'000));
        const QByteArray out = curl.readAllStandardOutput();
        EXPECT_TRUE(out.contains("Cache-Control: no-store\r\n")) << out.constData();
        EXPECT_TRUE(out.contains("X-Content-Type-Options: nosniff\r\n")) << out.constData();
        if (extra.isEmpty()) {
            EXPECT_TRUE(out.startsWith("HTTP/1.1 403")) << out.constData();
        } else {
            EXPECT_TRUE(out.startsWith("HTTP/1.1 404")) << out.constData();
            EXPECT_TRUE(out.contains("{\"error\":\"Unknown operation\"}")) << out.constData();
            EXPECT_TRUE(out.contains("x-velk-access: read\r\n")) << out.constData();
        }
    }

    QProcess openssl;
    openssl.start("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(m_port)});
    // s_client keeps the connection open while it can read input; the end of its input makes it
    // quit after the handshake.
    openssl.closeWriteChannel();
    ASSERT_TRUE(runUntil([&] { return openssl.state() == QProcess::NotRunning; }, 20'000));
    const QByteArray out = openssl.readAllStandardOutput();
    // The wording and the spaces round the equals sign come from the openssl tool, not from the
    // server.
    EXPECT_TRUE(out.contains("subject=CN = Parvolan private device")) << out.constData();
    EXPECT_TRUE(out.contains(sharedPeerIdentity().certPem.trimmed())) << out.constData();
}

TEST_F(PeerServerTest, TheRouteLayerRefusesWhatItMust) {
    const QString read = session(PeerPermission::read);
    const QString edit = session(PeerPermission::edit);
    const QString scopedEdit = session(PeerPermission::edit, QStringList{m_dir.filePath("Docs")});
    const auto answered = [this](PeerCall call) -> QCoro::Task<void> {
        // A named local lives in the coroutine's frame and so lasts for the whole wait on json().
        const QJsonObject done{{"done", true}};
        co_await m_service->json(call, 200, done);
    };
    // Only POST is open. A GET of the same path does not match this row and falls back to the
    // session check, hence its 403.
    row("POST", "/open", answered, PeerAccess::none);
    row("GET", "/look", answered);
    row("GET", "/room", answered, PeerAccess::edit, false, "Edit access required");
    // No method is set, so the row takes GET and POST alike, and as a prefix it also covers paths
    // below it such as /space/scan.
    PeerRouteRule prefixed;
    prefixed.path = "/space/";
    prefixed.prefix = true;
    prefixed.access = PeerAccess::wholeDevice;
    prefixed.refusal = "Full access to the whole device";
    m_service->installRoute(prefixed, answered);
    PeerRouteRule missingWord;
    missingWord.method = "GET";
    missingWord.path = "/absent";
    // The server does not offer this word, so the row counts as absent and even an edit session
    // gets 404.
    missingWord.feature = "no-such-word";
    m_service->installRoute(missingWord, answered);
    PeerRouteRule socket;
    socket.path = "/socket";
    // The row matches only a request that asks for an upgrade; a plain GET of /socket is an
    // unknown operation.
    socket.upgrade = true;
    m_service->installRoute(socket, answered);
    const QList<QPair<QByteArray, QByteArray>> upgrade = {
        {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Sec-WebSocket-Version", "13"}};
    struct Case {
        const char* what;
        OutgoingPeerRequest request;
        int status;
        QString error;
    };
    // The table also pins the order of the checks. An Origin header is refused first, even on an
    // open row or with a valid token. Then comes the session. A read session's DELETE of the
    // unknown /x gets 403 and not 404, so the permission is judged before the path is looked up.
    // An edit session's PUT gets 405.
    const Case cases[] = {
        {"origin", {"POST", "/open", {}, {{"Origin", "https://example.invalid"}}, "{}"}, 403, "Native pairing required"},
        {"origin with a session", {"GET", "/look", edit, {{"origin", "x"}}, {}}, 403, "Native pairing required"},
        {"open row", {"POST", "/open", {}, {}, "{}"}, 200, {}},
        {"open row, other method", {"GET", "/open", {}, {}, {}}, 403, "Access expired or revoked"},
        {"no token", {"GET", "/look", {}, {}, {}}, 403, "Access expired or revoked"},
        {"lower-case scheme", {"GET", "/look", {}, {{"authorization", "bearer " + read.toLatin1()}}, {}}, 403,
         "Access expired or revoked"},
        {"session row", {"GET", "/look", read, {}, {}}, 200, {}},
        {"unknown GET", {"GET", "/what", read, {}, {}}, 404, "Unknown operation"},
        {"a row without its feature word", {"GET", "/absent", edit, {}, {}}, 404, "Unknown operation"},
        {"read write", {"POST", "/mkdir", read, {}, "{}"}, 403, "Read-only access"},
        {"other method", {"PUT", "/mkdir", edit, {}, "{}"}, 405, "Unsupported method"},
        {"other method, read", {"DELETE", "/x", read, {}, {}}, 403, "Read-only access"},
        {"unknown POST", {"POST", "/what", edit, {}, "{}"}, 404, "Unknown operation"},
        {"edit row, read", {"GET", "/room", read, {}, {}}, 403, "Edit access required"},
        {"edit row, edit", {"GET", "/room", edit, {}, {}}, 200, {}},
        {"whole device, scoped", {"POST", "/space/scan", scopedEdit, {}, "{}"}, 403, "Full access to the whole device"},
        {"whole device, read", {"GET", "/space/scan", read, {}, {}}, 403, "Full access to the whole device"},
        {"whole device", {"GET", "/space/scan", edit, {}, {}}, 200, {}},
        {"socket row without an upgrade", {"GET", "/socket", edit, {}, {}}, 404, "Unknown operation"},
        {"socket row", {"GET", "/socket", edit, upgrade, {}}, 200, {}},
    };
    for (const Case& c : cases) {
        const PeerAnswer answer = ask(c.request);
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.raw.constData();
        EXPECT_EQ(answer.error(), c.error) << c.what;
        // Refusals must carry these two headers just as successes do.
        EXPECT_EQ(answer.header("cache-control"), "no-store") << c.what;
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << c.what;
    }

    const PeerAnswer passed = ask({"GET", "/what", edit, {}, {}});
    EXPECT_EQ(passed.header("x-velk-access"), "edit");
    // The server's own words: nothing it does not stand behind.
    EXPECT_EQ(passed.header("x-velk-features"), "roads,direct,relay");
}

TEST_F(PeerServerTest, SessionsExpireByTheClockAndPollsDoNotKeepThemAlive) {
    const QString token = session(PeerPermission::read);
    PeerRouteRule poll;
    poll.method = "GET";
    poll.path = "/viewer-events";
    // Requests to this row need a live session but do not extend it, so a client that merely polls
    // cannot keep its session open.
    poll.keepsSessionAlive = false;
    m_service->installRoute(poll, [this](PeerCall call) { return m_service->json(call, 404, QJsonObject()); });
    // A session lasts 900 seconds after it was last seen. At 899 this ordinary request still
    // passes, and it moves lastSeen to now.
    m_now = m_now.addSecs(899);
    EXPECT_EQ(ask({"GET", "/what", token, {}, {}}).status, 404);
    // lastSeen is now; polls for viewer events leave it there.
    m_now = m_now.addSecs(600);
    EXPECT_EQ(ask({"GET", "/viewer-events", token, {}, {}}).status, 404);
    // 600 + 301 makes 901 seconds since lastSeen, so the session is over. Had the poll counted,
    // only 301 would have passed.
    m_now = m_now.addSecs(301);
    const PeerAnswer expired = ask({"GET", "/viewer-events", token, {}, {}});
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(expired.error(), "Access expired or revoked");
    // An expired session is removed when it is found, not merely refused.
    EXPECT_FALSE(m_service->sessions().contains(token));
}

TEST_F(PeerServerTest, FeatureWordsReplaceTheSessionsAndByeEndsIt) {
    const QString token = session(PeerPermission::read);
    int changes = 0;
    // Counted only while this test runs: stopping the server at tear-down announces a change too.
    QObject counting;
    // `counting` is the connection's context object. It is destroyed before `changes`, which ends
    // the connection before the captured counter goes away.
    QObject::connect(m_service.get(), &SecurePeerService::changes, &counting, [&] { ++changes; });
    ask({"GET", "/what", token, {{"x-velk-features", "inbox,Bad,audio,-no,stripes"}}, {}});
    // "Bad" has a capital and "-no" starts with a hyphen, so neither is taken as a feature word.
    EXPECT_EQ(m_service->sessions().find(token)->features, (QSet<QString>{"inbox", "audio", "stripes"}));
    EXPECT_EQ(changes, 1);
    // The same words in another order make the same set, so no change is announced.
    ask({"GET", "/what", token, {{"x-velk-features", "audio,inbox,stripes"}}, {}});
    EXPECT_EQ(changes, 1);

    // Taken before the goodbye, because ending the session also replaces the pairing code.
    const QString code = m_service->code();
    const PeerAnswer bye = ask({"POST", "/bye", token, {}, "{}"});
    EXPECT_EQ(bye.status, 200);
    EXPECT_EQ(bye.body, (QJsonObject{{"bye", true}}));
    EXPECT_FALSE(m_service->sessions().contains(token));
    EXPECT_NE(m_service->code(), code);
    EXPECT_EQ(changes, 2);
}

TEST_F(PeerServerTest, TheRelayGateRefusesWithItsSentence) {
    const QString token = session(PeerPermission::read);
    QList<PeerRelayAsk> asked;
    // Returning nothing lets the request through; a sentence refuses it and becomes the error the
    // client sees.
    m_service->setRelayGate([&](PeerRelayAsk ask) -> QCoro::Task<std::optional<QString>> {
        asked.append(ask);
        std::optional<QString> refusal;
        if (ask.relay.id != QLatin1String("ok"))
            refusal = QStringLiteral("denied");
        co_return refusal;
    });
    // The header is an id, a semicolon and a percent-encoded name: here the id "b1" and the name
    // "Their browser".
    EXPECT_EQ(ask({"GET", "/what", token, {{"x-velk-for", "b1;Their%20browser"}}, {}}).error(), "denied");
    // An empty name still counts as a relayed browser and is shown as "A browser". The gate allows
    // the id "ok", so the 404 comes from the unknown path.
    EXPECT_EQ(ask({"GET", "/what", token, {{"x-velk-for", "ok;"}}, {}}).status, 404);
    EXPECT_EQ(ask({"GET", "/what", token, {{"x-velk-for", "no-separator"}}, {}}).status, 404);
    // Two questions for three requests: the header without a semicolon names no browser, so the
    // gate was not asked.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].device, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(asked[0].relay.name, "Their browser");
    EXPECT_EQ(asked[1].relay.name, "A browser");
}

TEST_F(PeerServerTest, BodiesAreLimitedAndFailuresMapToTheirAnswers) {
    const QString token = session(PeerPermission::edit);
    writeRow("/mkdir", [this](PeerCall call) -> QCoro::Task<void> {
        const QJsonObject body = co_await m_service->body(call);
        // A FileSystemException reaches the client as a 400 with its own message. The
        // runtime_error below becomes a 500 with a general sentence, so its text "bug" stays out
        // of the answer.
        if (body.contains("fail"))
            throw FileSystemException(body.value("fail").toString(), "/x", ENOENT);
        if (body.contains("crash"))
            throw std::runtime_error("bug");
        const QJsonObject ok{{"ok", true}};
        co_await m_service->json(call, 200, ok);
    });
    const QByteArray frame = "{\"pad\":\"\"}";
    // The frame takes 10 bytes, so 16,374 letters bring the body to the limit of exactly 16,384
    // bytes.
    const QByteArray exact = "{\"pad\":\"" + QByteArray(16'384 - frame.size(), 'x') + "\"}";
    ASSERT_EQ(exact.size(), 16'384);
    struct Case {
        QByteArray body;
        int status;
        QString error;
    };
    // The second body puts one more letter inside the string, at offset 8, so it is still valid
    // JSON and fails by its size of 16,385 alone. Text that does not parse, "5 6" included, is a
    // 400, while valid JSON that is not an object is a 500.
    const Case cases[] = {
        {exact, 200, {}},
        {exact.left(8) + 'x' + exact.mid(8), 400, "Invalid request"},
        {"not json", 400, "Invalid request"},
        {"[1,2]", 500, "Operation could not complete"},
        {"5", 500, "Operation could not complete"},
        {"\"text\"", 500, "Operation could not complete"},
        {"null", 500, "Operation could not complete"},
        {"5 6", 400, "Invalid request"},
        {"{\"fail\":\"Not shared with this device\"}", 400, "Not shared with this device"},
        {"{\"crash\":1}", 500, "Operation could not complete"},
    };
    for (const Case& c : cases) {
        const PeerAnswer answer = ask({"POST", "/mkdir", token, {}, c.body});
        EXPECT_EQ(answer.status, c.status) << c.body.left(40).constData();
        EXPECT_EQ(answer.error(), c.error) << c.body.left(40).constData();
    }
    // The log line holds the path and the system error, which the client's answer leaves out.
    EXPECT_TRUE(m_log.filter("[PeerHost] POST /mkdir: Not shared with this device (/x, ").size() == 1)
        << m_log.join('\n').toStdString();
    // A chunked body whose chunk sizes cannot be read is the sender's fault, as bad JSON is.
    for (const QByteArray framing : {QByteArray("zz\r\n{}\r\n0\r\n\r\n"), QByteArray("ffffffffffffffffff\r\n{}\r\n0\r\n\r\n")}) {
        // Written out by hand to control the chunk sizes: "zz" is not hexadecimal, and the long
        // run of f's is, but exceeds what a 64-bit size can hold.
        const QByteArray raw = "POST /mkdir HTTP/1.1\r\nHost: peer\r\nConnection: close\r\nAuthorization: Bearer " +
                               token.toLatin1() + "\r\nTransfer-Encoding: chunked\r\n\r\n" + framing;
        const PeerAnswer answer = PeerRequestInFlight(m_port, m_service->fingerprint(), raw, QHostAddress()).answer();
        EXPECT_EQ(answer.status, 400) << framing.left(20).constData() << "\n" << answer.raw.constData();
        EXPECT_EQ(answer.error(), "Invalid request") << framing.left(20).constData();
    }
}

TEST_F(PeerServerTest, WritesRunOneAtATimeAndAWriteThatWaitsTooLongIsBusy) {
    const QString first = session(PeerPermission::edit);
    const QString second = session(PeerPermission::edit);
    // Keeps the first write inside its handler, and so at the head of the line, until the test
    // completes it.
    toolkit::Completer<void> release;
    QStringList ran;
    writeRow("/mkdir", [&](PeerCall call) -> QCoro::Task<void> {
        const QJsonObject body = co_await m_service->body(call);
        ran.append(body.value("name").toString());
        if (body.value("hold").toBool())
            co_await release;
        const QJsonObject answer{{"name", body.value("name")}};
        co_await m_service->json(call, 200, answer);
    });
    auto holding = send({"POST", "/mkdir", first, {}, R"({"name":"a","hold":true})"});
    // The first write must be in its handler before the next is sent, or the second could get
    // ahead of it.
    ASSERT_TRUE(runUntil([&] { return ran.size() == 1; }));
    const QDateTime before = m_service->sessions().find(first)->lastSeen;
    // Moving the clock gives the running write's next refresh a later time, which the comparison
    // with `before` depends on.
    m_now = m_now.addSecs(5);
    // Waits the 200 ms of writeWait behind the held write and gives up with 503, without its
    // handler having run.
    const PeerAnswer busy = ask({"POST", "/mkdir", second, {}, R"({"name":"b"})"});
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.error(), "The other device is busy. Try again in a moment");
    // The running write keeps its session alive.
    EXPECT_GT(m_service->sessions().find(first)->lastSeen, before);

    auto later = send({"POST", "/mkdir", second, {}, R"({"name":"c"})"});
    drainEvents();
    // The third write is waiting, not running. It must be released before its own 200 ms are over,
    // so nothing slow belongs between here and the release.
    EXPECT_EQ(ran, QStringList{"a"});
    release.complete();
    EXPECT_EQ(holding->answer().body.value("name").toString(), "a");
    const PeerAnswer third = later->answer();
    EXPECT_EQ(third.status, 200) << third.raw.constData();
    // "b" is missing: a write that was told the device is busy is not run later, so its sender can
    // try again without doing the work twice.
    EXPECT_EQ(ran, (QStringList{"a", "c"}));
}

TEST_F(PeerServerTest, ASessionRevokedWhileItsWriteWaitsIsRefused) {
    const QString first = session(PeerPermission::edit);
    const QString second = session(PeerPermission::edit);
    toolkit::Completer<void> release;
    int runs = 0;
    writeRow("/mkdir", [&](PeerCall call) -> QCoro::Task<void> {
        ++runs;
        co_await release;
        co_await m_service->json(call, 200, QJsonObject());
    });
    auto holding = send({"POST", "/mkdir", first, {}, "{}"});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    // Both sessions were opened at the earlier time, so lastRequest equal to the new m_now shows
    // that the second request has arrived and passed its session check.
    m_now = m_now.addSecs(1);
    auto waiting = send({"POST", "/mkdir", second, {}, "{}"});
    // Past the session check, so waiting in the chain.
    ASSERT_TRUE(runUntil([&] { return m_service->sessions().find(second)->lastRequest == m_now; }));
    drainEvents();
    // Revoked between the session check and the write's turn. The session is looked at again when
    // the turn comes, so the handler does not run for it.
    m_service->revoke(second);
    release.complete();
    const PeerAnswer refused = waiting->answer();
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(), "Access revoked");
    EXPECT_EQ(runs, 1);
}

TEST_F(PeerServerTest, ARepeatedOperationGetsTheFirstAnswerUntilItsKeepEnds) {
    const QString token = session(PeerPermission::edit);
    int runs = 0;
    writeRow("/mkdir", [&](PeerCall call) -> QCoro::Task<void> {
        ++runs;
        const QJsonObject answer{{"run", runs}};
        co_await m_service->json(call, 200, answer);
    });
    // Sends one write with the given operation id and returns the run number in its answer: a
    // number seen before means the answer was replayed.
    const auto post = [&](QByteArray op) {
        return ask({"POST", "/mkdir", token, {{"x-velk-op", op}}, "{}"}).body.value("run").toInt();
    };
    EXPECT_EQ(post("0123456789abcdef"), 1);
    EXPECT_EQ(post("0123456789abcdef"), 1);
    EXPECT_EQ(runs, 1);
    // 121 seconds later the kept answer is gone, so the same id runs the write a second time.
    m_now = m_now.addSecs(121);
    EXPECT_EQ(post("0123456789abcdef"), 2);
    // Ids that are too short or not lower case are not remembered.
    EXPECT_EQ(post("0123456789abcde"), 3);
    // The same upper-case id is sent twice and runs twice, 4 and then 5, where a remembered id
    // would have returned 4 again.
    EXPECT_EQ(post("0123456789ABCDEF"), 4);
    EXPECT_EQ(post("0123456789ABCDEF"), 5);
}

// A feature that records what the server tells it.
struct RecordingFeature : PeerFeature {
    QList<PeerRouteRow> routes() override { return {}; }
    void sessionEnded(const QString& token) override { ended.append(token); }
    void stop() override { ++stops; }
    QStringList ended;
    int stops = 0;
};

TEST_F(PeerServerTest, StopEndsSessionsFeaturesAndTheCode) {
    const QString token = session(PeerPermission::edit);
    // The test keeps its own share, so the counter can still be read whatever the server does with
    // the feature when it stops.
    auto feature = std::make_shared<RecordingFeature>();
    m_service->registerFeature(feature);
    const int generation = m_service->codeGeneration();
    int changes = 0;
    // Counted only while this test runs: stopping the server at tear-down announces a change too.
    QObject counting;
    QObject::connect(m_service.get(), &SecurePeerService::changes, &counting, [&] { ++changes; });
    await(m_service->stop());
    EXPECT_FALSE(m_service->running());
    EXPECT_TRUE(m_service->sessions().isEmpty());
    EXPECT_EQ(feature->stops, 1);
    EXPECT_TRUE(m_service->code().isEmpty());
    EXPECT_EQ(m_service->codeGeneration(), generation + 1);
    // Ending the session, the feature and the code together announces a single change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m_service->boundPort(), SecurePeerService::kDefaultPort);
}

// The fixture sets no relay gate, and without one a relayed browser is refused even when the
// session that carries it is valid.
TEST_F(PeerServerTest, ARelayedRequestIsRefusedWhenNobodyCanAskTheOwner) {
    const QString token = session(PeerPermission::read);
    const PeerAnswer relayed = ask({"GET", "/what", token, {{"x-velk-for", "b1;Their%20browser"}}, {}});
    EXPECT_EQ(relayed.status, 403);
    EXPECT_EQ(relayed.error(), "denied");
    // A header that names no browser relays nothing.
    EXPECT_EQ(ask({"GET", "/what", token, {{"x-velk-for", "no-separator"}}, {}}).status, 404);
}

TEST_F(PeerServerTest, TheFeatureHeaderIsReadAsTheClientReadsIt) {
    const QString token = session(PeerPermission::read);
    struct Case {
        const char* what;
        QByteArray header;
        QSet<QString> features;
    };
    QByteArrayList fifteenBad;
    // Fifteen items that are no words fill all but one of the 16 places. "inbox" is the sixteenth
    // and counts; "audio" is the seventeenth and is ignored.
    for (int i = 0; i < 15; ++i)
        fifteenBad.append("Bad" + QByteArray::number(i));
    const Case cases[] = {
        {"only the first 16 items count, words or not", fifteenBad.join(',') + ",inbox,audio", {"inbox"}},
        {"an item with a blank is no word", "inbox, audio", {"inbox"}},
        {"well-formed words", "inbox,audio,stripes", {"inbox", "audio", "stripes"}},
    };
    for (const Case& c : cases) {
        ask({"GET", "/what", token, {{"x-velk-features", c.header}}, {}});
        EXPECT_EQ(m_service->sessions().find(token)->features, c.features) << c.what;
        // Compares the server's reading with the shared parser, so that the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(m_service->sessions().find(token)->features, peerFeaturesOfHeader(QString::fromLatin1(c.header)))
            << c.what;
    }
}

TEST_F(PeerServerTest, RepeatsAreKeptApartPerSessionAndWaitForTheFirstRun) {
    const QString first = session(PeerPermission::edit);
    const QString second = session(PeerPermission::edit);
    toolkit::Completer<void> release;
    int runs = 0;
    writeRow("/mkdir", [&](PeerCall call) -> QCoro::Task<void> {
        // Keeps this run's own number, since `runs` may have moved on by the time the held handler
        // resumes.
        const int run = ++runs;
        if (run == 1)
            co_await release;
        const QJsonObject answer{{"run", run}, {"token", call.token()}};
        // An unusual status for these rows, so that the repeat proves the status is kept along
        // with the body.
        co_await m_service->json(call, 201, answer);
    });
    const QList<QPair<QByteArray, QByteArray>> op = {{"x-velk-op", "0123456789abcdef"}};
    auto running = send({"POST", "/mkdir", first, op, "{}"});
    // The first run has to be under way before the repeat is sent; only then does the repeat meet
    // an unfinished operation.
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    auto repeat = send({"POST", "/mkdir", first, op, "{}"});
    drainEvents();
    // The repeat neither runs the write nor fails; it stays open until the first run has an answer
    // to share.
    EXPECT_FALSE(repeat->done());
    release.complete();
    const PeerAnswer original = running->answer();
    const PeerAnswer repeated = repeat->answer();
    EXPECT_EQ(original.status, 201);
    EXPECT_EQ(repeated.status, 201);
    EXPECT_EQ(repeated.body, original.body);
    EXPECT_EQ(runs, 1);

    // The same id from another session is another operation.
    const PeerAnswer other = ask({"POST", "/mkdir", second, op, "{}"});
    // Run 2 with the second session's token: the operation id is kept per session, so one session
    // is not given another's answer.
    EXPECT_EQ(other.body.value("run").toInt(), 2);
    EXPECT_EQ(other.body.value("token").toString(), second);
}

TEST_F(PeerServerTest, ABodyThatStopsArrivingFailsTheRequest) {
    bool read = false;
    row("POST", "/open", [&](PeerCall call) -> QCoro::Task<void> {
        const QJsonObject body = co_await m_service->body(call);
        read = true;
        co_await m_service->json(call, 200, body);
    }, PeerAccess::none);
    // Ten bytes are announced and four are sent. After the 2 s of bodyInactivity the wait in
    // body() fails, so the handler does not reach the lines after it and `read` stays false.
    PeerRequestInFlight stalled(m_port, m_service->fingerprint(),
                                "POST /open HTTP/1.1\r\nHost: peer\r\nConnection: close\r\nContent-Length: 10\r\n\r\n{\"a\"");
    const PeerAnswer answer = stalled.answer();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.error(), "Operation could not complete");
    EXPECT_FALSE(read);
}

} // namespace
