#include "app/core/http/http_file.h"
#include "app/core/http/http_server.h"
#include "app/core/http/lingering_close.h"
#include "app/core/http/self_signed.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"
#include "toolkit/completer.h"

#include <QCryptographicHash>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QWebSocket>

#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using namespace std::chrono_literals;

namespace {

// A client that speaks raw bytes, so tests can send what no well-behaved client would.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    explicit RawClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        test::runUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    bool waitFor(const QByteArray& text, int ms = 5000) {
        return test::runUntil([&] { return received.contains(text); }, ms);
    }
    bool waitClosed(int ms = 5000) {
        return test::runUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
};

// This process's own socket between the two ports, found among its descriptors.
int socketBetween(quint16 localPort, quint16 peerPort) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || local.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == localPort &&
            ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == peerPort)
            return fd;
    }
    return -1;
}

class HttpServerTest : public ::testing::Test {
protected:
    ServerOptions options;
    std::unique_ptr<Server> server;
    Handler handler = [](Request& req, Response& res) -> QCoro::Task<void> {
        if (req.path() == QLatin1String("/echo")) {
            const QByteArray body = co_await req.readAll(1 << 20, 2000ms);
            co_await res.send(200, "application/octet-stream", body);
            co_return;
        }
        if (req.path() == QLatin1String("/fail"))
            throw std::runtime_error("handler failed");
        if (req.path() == QLatin1String("/stream")) {
            co_await res.write("one,");
            co_await res.write("two");
            co_await res.end();
            co_return;
        }
        co_await res.send(200, "text/plain", "hello " + req.path().toUtf8());
    };

    quint16 start() {
        server = std::make_unique<Server>(options, handler);
        QString error;
        EXPECT_TRUE(server->start(&error)) << error.toStdString();
        return server->serverPort();
    }
    // Runs `body` against a TLS server started on each engine in turn, gone after it.
    void onEachTlsEngine(const std::function<void(quint16 port)>& body) {
        const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("test"), 2048, 1, "7"});
        options.tls = test::serverTlsOf(identity);
        for (const auto engine : {ServerOptions::TlsEngine::qt, ServerOptions::TlsEngine::openssl}) {
            SCOPED_TRACE(engine == ServerOptions::TlsEngine::qt ? "qt" : "openssl");
            options.tlsEngine = engine;
            body(start());
            server.reset();
        }
    }
    void SetUp() override {
        options.address = QHostAddress::LocalHost;
        options.port = 0;
    }
};

TEST_F(HttpServerTest, AnswersAndKeepsTheConnectionForTheNextRequest) {
    RawClient client(start());
    client.send("GET /a%20b?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.waitFor("hello /second"));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(client.received.contains("hello /a b"));
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(HttpServerTest, ThePathIsDecodedOnceAndAMalformedOneReachesNoHandler) {
    const quint16 port = start();
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"/%2e%2e/x", "hello /../x"},
        {"/%252e", "hello /%2e"},
        {"/caf%C3%A9+", "hello /caf\xc3\xa9+"},
        {"/a%zz", "HTTP/1.1 400"},
        {"/a%2", "HTTP/1.1 400"},
        {"/%ff%fe", "HTTP/1.1 400"},
    };
    for (const auto& [path, expected] : cases) {
        RawClient client(port);
        client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(client.waitFor(expected)) << path.constData() << ": " << client.received.constData();
        if (expected.startsWith("hello"))
            continue;
        EXPECT_TRUE(client.waitClosed()) << path.constData();
        EXPECT_FALSE(client.received.contains("hello")) << path.constData() << " reached the handler";
    }
}

TEST_F(HttpServerTest, MiddlewareWrapsInOrderAndMayAnswerItself) {
    start();
    QStringList order;
    server->use([&](Request& req, Response& res, Handler next) -> QCoro::Task<void> {
        order << QStringLiteral("outer in");
        res.setHeader("X-Outer", "1");
        co_await next(req, res);
        order << QStringLiteral("outer out");
    });
    server->use([&](Request& req, Response& res, Handler next) -> QCoro::Task<void> {
        order << QStringLiteral("inner");
        if (req.hasHeader("origin")) {
            co_await res.send(403, "application/json", R"({"error":"refused"})");
            co_return;
        }
        co_await next(req, res);
    });
    RawClient client(server->serverPort());
    client.send("GET /x HTTP/1.1\r\nHost: x\r\nOrigin: http://evil\r\n\r\n");
    ASSERT_TRUE(client.waitFor("refused"));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 403"));
    EXPECT_TRUE(client.received.contains("X-Outer: 1"));
    EXPECT_EQ(order, (QStringList{QStringLiteral("outer in"), QStringLiteral("inner"), QStringLiteral("outer out")}));
}

TEST_F(HttpServerTest, BodiesArriveWholeFromLengthAndChunkedEncoding) {
    RawClient client(start());
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(client.waitFor("\r\n\r\nhello"));
    client.received.clear();
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\nabcde"));
    EXPECT_TRUE(client.received.contains("Content-Length: 5"));
}

// A client that waits for "100 Continue" before its body hears it when the handler reads the
// body, and never when the handler answers without it (the answer then stands alone).
TEST_F(HttpServerTest, ExpectContinueIsAnsweredOnlyWhenTheBodyIsWanted) {
    RawClient client(start());
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\n", 2000));
    EXPECT_EQ(client.received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send("hello");
    ASSERT_TRUE(client.waitFor("\r\n\r\nhello"));
    EXPECT_TRUE(client.received.mid(25).startsWith("HTTP/1.1 200 OK\r\n"));

    RawClient other(server->serverPort());
    other.send("POST /plain HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    ASSERT_TRUE(other.waitFor("hello /plain"));
    EXPECT_TRUE(other.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(other.received.contains("100 Continue"));
}

TEST_F(HttpServerTest, StreamsAnswersChunkedAndSendsNoBodyForHead) {
    RawClient client(start());
    client.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.waitFor("0\r\n\r\n"));
    EXPECT_TRUE(client.received.contains("Transfer-Encoding: chunked"));
    EXPECT_TRUE(client.received.contains("4\r\none,\r\n3\r\ntwo\r\n0\r\n\r\n"));
    client.received.clear();
    client.send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\n"));
    EXPECT_TRUE(client.received.contains("Content-Length: 8"));
    EXPECT_FALSE(client.received.contains("hello"));
}

// The layer's own refusals carry the same guard headers as every handler's answer.
void expectGuardHeaders(const QByteArray& answer) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n")).toLower();
    EXPECT_TRUE(head.contains("\r\ncache-control: no-store\r\n")) << answer.toStdString();
    EXPECT_TRUE(head.contains("\r\nx-content-type-options: nosniff\r\n")) << answer.toStdString();
}

TEST_F(HttpServerTest, AFailingHandlerAnswers500AndMalformedRequestsAnswer400) {
    RawClient failing(start());
    failing.send("GET /fail HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(failing.waitFor("Internal Server Error"));
    EXPECT_TRUE(failing.received.startsWith("HTTP/1.1 500"));
    RawClient malformed(server->serverPort());
    malformed.send("GARBAGE\r\n\r\n");
    ASSERT_TRUE(malformed.waitClosed());
    EXPECT_TRUE(malformed.received.startsWith("HTTP/1.1 400"));
    expectGuardHeaders(malformed.received);
    // Both a length and chunked encoding: the classic smuggling shape is refused.
    RawClient smuggling(server->serverPort());
    smuggling.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    ASSERT_TRUE(smuggling.waitClosed());
    EXPECT_TRUE(smuggling.received.startsWith("HTTP/1.1 400"));
    // Two Host lines: whichever a layer reads, the other one names another server.
    RawClient twoHosts(server->serverPort());
    twoHosts.send("GET /x HTTP/1.1\r\nHost: here\r\nhost: evil.example\r\n\r\n");
    ASSERT_TRUE(twoHosts.waitClosed());
    EXPECT_TRUE(twoHosts.received.startsWith("HTTP/1.1 400"));
}

TEST_F(HttpServerTest, FloodsAreCutOffWhileOthersAreServed) {
    options.headTimeout = 300ms;
    start();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* status;
    };
    QByteArray manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 3000; ++i)
        manyHeaders += "a:" + QByteArray::number(i % 10) + "\r\n";
    const std::vector<Case> cases = {
        {"a head over the size limit", "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", "431"},
        {"thousands of small headers", manyHeaders + "\r\n", "431"},
        {"a head that never ends", "GET / HTTP/1.1\r\nX-Slow: 1\r\n", "408"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient attacker(server->serverPort());
        attacker.send(c.bytes);
        RawClient other(server->serverPort());
        other.send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(other.waitFor("hello /fine"));
        ASSERT_TRUE(attacker.waitClosed());
        EXPECT_TRUE(attacker.received.startsWith("HTTP/1.1 " + QByteArray(c.status))) << attacker.received.left(40).toStdString();
        expectGuardHeaders(attacker.received);
    }
}

TEST_F(HttpServerTest, ASlowBodyIsCutOffByTheReadersInactivityLimit) {
    handler = [](Request& req, Response& res) -> QCoro::Task<void> {
        bool timedOut = false;
        try {
            co_await req.readAll(1 << 20, 200ms);
        } catch (const BodyTimeout&) {
            timedOut = true;
        }
        co_await res.send(timedOut ? 400 : 200, "text/plain", timedOut ? "too slow" : "ok");
    };
    RawClient client(start());
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc");
    ASSERT_TRUE(client.waitFor("too slow"));
    // The unread rest of the body leaves the connection unusable: it is closed.
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(HttpServerTest, AHandlerThatDoesNotReadHoldsTheClientBack) {
    toolkit::Completer<void> gate;
    qint64 received = 0;
    handler = [&](Request& req, Response& res) -> QCoro::Task<void> {
        co_await gate; // a slow disk: nothing is read meanwhile
        while (auto chunk = co_await req.readChunk(64 * 1024, 5000ms))
            received += chunk->size();
        co_await res.send(200, "text/plain", "stored");
    };
    RawClient client(start());
    const qint64 total = 64LL * 1024 * 1024;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
    const QByteArray block(1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        client.send(block);
    // Wait until the client can send no more: its queue stops shrinking once the kernel's
    // buffers and the server's bounded read buffer are full.
    qint64 lastQueued = -1;
    int stillTurns = 0;
    test::runUntil([&] {
        const qint64 queued = client.socket.bytesToWrite();
        stillTurns = queued == lastQueued ? stillTurns + 1 : 0;
        lastQueued = queued;
        QThread::msleep(20);
        return stillTurns >= 10;
    }, 10'000);
    // More than the kernel's buffers can take is sent: a server that read on regardless would
    // have drained the client.
    EXPECT_GT(client.socket.bytesToWrite(), 0);
    EXPECT_EQ(received, 0);
    gate.complete();
    ASSERT_TRUE(client.waitFor("stored", 20000));
    EXPECT_EQ(received, total);
}

// A client that sends its whole body before it reads anything, as simple clients do, still
// reads an early refusal whole, over plain HTTP and over TLS. Closing at once with the body
// unread would reset the connection: the client's next write fails, and it never sees the answer.
TEST_F(HttpServerTest, AnEarlyRefusalReachesAClientThatReadsOnlyOnceItsBodyIsOut) {
    handler = [](Request&, Response& res) -> QCoro::Task<void> {
        co_await res.send(413, "application/json", R"({"error":"Too large"})");
    };
    const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("test"), 2048, 1, "7"});
    struct Way {
        const char* name;
        bool secure;
        ServerOptions::TlsEngine engine;
    };
    for (const Way& way : {Way{"plain", false, ServerOptions::TlsEngine::qt}, Way{"qt tls", true, ServerOptions::TlsEngine::qt},
                           Way{"openssl tls", true, ServerOptions::TlsEngine::openssl}}) {
        SCOPED_TRACE(way.name);
        const bool secure = way.secure;
        if (secure) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(identity.certPem));
            tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa));
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            options.tls = tls;
            options.tlsEngine = way.engine;
        }
        const quint16 port = start();
        QSslSocket client;
        QObject::connect(&client, &QSslSocket::sslErrors, [&](const QList<QSslError>& errors) { client.ignoreSslErrors(errors); });
        if (secure)
            client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        else
            client.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(test::runUntil([&] { return secure ? client.isEncrypted() : client.state() == QAbstractSocket::ConnectedState; }));
        const qint64 total = 48LL * 1024 * 1024;
        client.write("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
        const QByteArray block(1024 * 1024, 'x');
        for (qint64 sent = 0; sent < total; sent += block.size())
            client.write(block);
        const auto waiting = [&] { return client.bytesToWrite() + client.encryptedBytesToWrite(); };
        ASSERT_TRUE(test::runUntil([&] { return waiting() == 0 || client.state() != QAbstractSocket::ConnectedState; }, 20'000));
        EXPECT_EQ(waiting(), 0) << client.errorString().toStdString();
        ASSERT_TRUE(test::runUntil([&] { return client.bytesAvailable() > 0 && client.peek(4096).contains("Too large"); }, 5000))
            << client.errorString().toStdString();
        const QByteArray answer = client.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.toStdString();
        EXPECT_TRUE(answer.endsWith(R"({"error":"Too large"})"));
        // The server's half ends behind the answer, and the connection with the client's close.
        EXPECT_TRUE(test::runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
        server.reset();
    }
}

// A client that keeps its half open after ours ended, as a Qt socket never does (it takes the
// end of our half for the end of the connection): a plain system socket, driven from the test's
// event loop. `cut()` tells whether the server has let the connection go: a write then meets a
// reset.
struct HalfOpenClient {
    int fd = -1;
    QByteArray received;

    explicit HalfOpenClient(quint16 port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~HalfOpenClient() { ::close(fd); }
    // Sends what the system takes now; false once the connection was reset.
    bool send(const QByteArray& bytes, qint64* sent = nullptr) {
        const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n > 0 && sent)
            *sent += n;
        return n >= 0 || errno == EAGAIN;
    }
    void receive() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, n);
    }
    bool cut() {
        receive();
        // The first write after the server let go draws the reset; the next one reports it.
        if (!send("x"))
            return true;
        test::runUntil([] { return false; }, 50);
        return !send("x");
    }
};

// The drain after a refusal is bounded, and a server that stops ends it: a client that never
// stops sending is cut off once the byte limit is dropped, one that stays silent once the quiet
// limit has passed. Each has read the refusal first.
TEST_F(HttpServerTest, TheDrainAfterARefusalEndsAtItsLimitsOrWithTheServer) {
    handler = [](Request&, Response& res) -> QCoro::Task<void> { co_await res.send(413, "text/plain", "refused"); };
    const QByteArray head = "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n";

    {
        SCOPED_TRACE("keeps sending");
        HalfOpenClient client(start());
        ASSERT_TRUE(client.send(head));
        const QByteArray block(256 * 1024, 'x');
        qint64 sent = 0;
        bool reset = false;
        ASSERT_TRUE(test::runUntil([&] {
            client.receive();
            reset = !client.send(block, &sent);
            return reset;
        }, 30'000));
        EXPECT_TRUE(client.received.endsWith("refused"));
        // Past the server's limit, and not far past it: what the buffers on the way held.
        EXPECT_GE(sent, LingeringClose::Limits{}.bytes);
        EXPECT_LE(sent, LingeringClose::Limits{}.bytes + 64LL * 1024 * 1024);
        server.reset();
    }
    {
        SCOPED_TRACE("silent, then the server stops");
        HalfOpenClient client(start());
        ASSERT_TRUE(client.send(head));
        ASSERT_TRUE(test::runUntil([&] { client.receive(); return client.received.endsWith("refused"); }));
        // Still drained within the quiet limit: the client may go on sending.
        EXPECT_FALSE(client.cut());
        server->stop(true);
        test::drainEvents();
        EXPECT_TRUE(client.cut());
        server.reset();
    }
    {
        SCOPED_TRACE("silent past the quiet limit");
        HalfOpenClient client(start());
        ASSERT_TRUE(client.send(head));
        ASSERT_TRUE(test::runUntil([&] { client.receive(); return client.received.endsWith("refused"); }));
        test::runUntil([] { return false; }, int(LingeringClose::Limits{}.quiet.count()) + 500);
        EXPECT_TRUE(client.cut());
    }
}

TEST_F(HttpServerTest, AnUnknownAddressMayHoldOnlySoManyConnections) {
    options.connectionsPerAddress = 2;
    handler = [](Request& req, Response& res) -> QCoro::Task<void> {
        if (req.path() == QLatin1String("/login"))
            req.markTrusted();
        co_await res.send(200, "text/plain", "ok");
    };
    const quint16 port = start();
    RawClient first(port);
    RawClient second(port);
    test::drainEvents();
    RawClient third(port);
    EXPECT_TRUE(third.waitClosed());
    first.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(first.waitFor("ok"));
    RawClient fourth(port);
    fourth.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(fourth.waitFor("ok"));
}

// Admission alone, without sockets: addresses that fill the server leave room for new
// addresses, and this machine's own clients get in whatever the others hold.
TEST(HttpServerAdmission, KeepsRoomForNewAddressesAndForLoopback) {
    ServerOptions options;
    options.maxConnections = 10;
    options.reservedConnections = 4;
    options.connectionsPerAddressWhenFull = 1;
    options.connectionsPerAddress = 5;
    options.loopbackConnections = 2;
    Server server(options, [](Request&, Response&) -> QCoro::Task<void> { co_return; });
    const QHostAddress a(QStringLiteral("10.0.0.1")), b(QStringLiteral("10.0.0.2"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(server.admit(a));
    EXPECT_FALSE(server.admit(a)); // its own cap
    EXPECT_TRUE(server.admit(b));  // six taken: the reserve begins
    EXPECT_FALSE(server.admit(b)); // b already holds one
    for (int i = 3; i <= 6; ++i)
        EXPECT_TRUE(server.admit(QHostAddress(QStringLiteral("10.0.0.%1").arg(i))));
    EXPECT_FALSE(server.admit(QHostAddress(QStringLiteral("10.0.0.7")))); // all ten taken
    EXPECT_TRUE(server.admit(QHostAddress::LocalHost));
    EXPECT_TRUE(server.admit(QHostAddress(QStringLiteral("127.0.0.2"))));
    EXPECT_FALSE(server.admit(QHostAddress::LocalHost)); // the loopback room is full too
    server.release(a, false);
    EXPECT_TRUE(server.admit(QHostAddress(QStringLiteral("10.0.0.7"))));
    server.release(QHostAddress::LocalHost, false);
    EXPECT_TRUE(server.admit(QHostAddress::LocalHost));
}

TEST_F(HttpServerTest, ServesFilesWithRanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QByteArray content;
    for (int i = 0; i < 300000; ++i)
        content += char('a' + i % 26);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    handler = [path](Request& req, Response& res) -> QCoro::Task<void> {
        co_await serveFile(req, res, path, "application/octet-stream");
    };
    RawClient client(start());
    client.send("GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=299990-\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\n" + content.right(10)));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 206"));
    EXPECT_TRUE(client.received.contains("Content-Range: bytes 299990-299999/300000"));
    client.received.clear();
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test::runUntil([&] { return client.received.size() >= content.size(); }));
    EXPECT_TRUE(client.received.endsWith(content));
    client.received.clear();
    client.send("GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=400000-\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\n"));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 416"));
    EXPECT_TRUE(client.received.contains("Content-Range: bytes */300000"));
}

// A client that goes away in the middle of a large file ends only its own answer: the server
// (this process) lives on and serves the next one.
TEST_F(HttpServerTest, AClientLeavingMidFileEndsOnlyItsAnswer) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64(256) << 20)); // sparse: no disk space taken
    file.close();
    handler = [path](Request& req, Response& res) -> QCoro::Task<void> {
        co_await serveFile(req, res, path, "application/octet-stream");
    };
    const quint16 port = start();
    for (int i = 0; i < 3; ++i) {
        RawClient leaving(port);
        leaving.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(test::runUntil([&] { return leaving.received.size() > (1 << 20); }));
        leaving.socket.abort();
        test::runUntil([] { return false; }, 100);
    }
    RawClient next(port);
    next.send("GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
    ASSERT_TRUE(next.waitFor(QByteArray("\r\n\r\n") + QByteArray(10, '\0')));
    EXPECT_TRUE(next.received.startsWith("HTTP/1.1 206"));
}

// Ranges of a file many times the socket's buffers, one after another on one connection, to a
// client that reads in bursts: the kernel's sends stop on a full buffer and go on from the same
// byte each time the client makes room, and every range arrives whole and in order.
TEST_F(HttpServerTest, RangesLargerThanTheSocketBuffersArriveWholeToASlowReader) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("film.bin"));
    QByteArray content(24 << 20, Qt::Uninitialized);
    for (qsizetype at = 0; at < content.size(); at += 4)
        qToLittleEndian(quint32(at / 4), content.data() + at); // each word its own number
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    handler = [path](Request& req, Response& res) -> QCoro::Task<void> {
        co_await serveFile(req, res, path, "video/mp4");
    };
    const quint16 port = start();

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024); // past this Qt leaves the bytes in the kernel
    QByteArray received;
    QTimer burst;
    QObject::connect(&burst, &QTimer::timeout, [&] { received += client.read(256 * 1024); });
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(test::runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    const qint64 first = (9 << 20) + 3, last = (21 << 20) + 1; // odd places, not on a page
    client.write("GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-" + QByteArray::number(first - 1) +
                 "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nRange: bytes=" + QByteArray::number(first) + '-' +
                 QByteArray::number(last) + "\r\n\r\n");
    burst.start(2);
    const auto bodyAfter = [&received](qsizetype from, qint64 length) -> std::optional<QByteArray> {
        const qsizetype head = received.indexOf("\r\n\r\n", from);
        if (head < 0 || received.size() < head + 4 + length)
            return std::nullopt;
        return received.mid(head + 4, length);
    };
    // The second answer's head follows the first body (whose words never spell it).
    const auto secondAt = [&received] { return received.indexOf("HTTP/1.1", 1); };
    ASSERT_TRUE(test::runUntil([&] { return secondAt() > 0 && bodyAfter(secondAt(), last - first + 1); }, 60'000))
        << "received " << received.size() << " bytes";
    EXPECT_TRUE(received.startsWith("HTTP/1.1 206"));
    EXPECT_TRUE(*bodyAfter(0, first) == content.left(first)) << "the first range came changed";
    const qsizetype second = secondAt();
    EXPECT_TRUE(received.mid(second).startsWith("HTTP/1.1 206"));
    EXPECT_TRUE(received.mid(second).contains("Content-Range: bytes " + QByteArray::number(first) + '-' +
                                              QByteArray::number(last) + '/' + QByteArray::number(content.size())));
    EXPECT_TRUE(*bodyAfter(second, last - first + 1) == content.mid(first, last - first + 1))
        << "the second range came changed";
}

// A file answered over TLS goes from a thread of its own, with either engine, and comes back
// whole after its head; the connection then serves the request behind it.
TEST_F(HttpServerTest, AFileGoesWholeOverEitherTlsEngineAndTheNextRequestFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("film.bin"));
    QByteArray content(12 << 20, Qt::Uninitialized);
    for (qsizetype at = 0; at < content.size(); at += 4)
        qToLittleEndian(quint32(at / 4), content.data() + at);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    handler = [path](Request& req, Response& res) -> QCoro::Task<void> {
        if (req.path() == QLatin1String("/film"))
            co_await serveFile(req, res, path, "video/mp4");
        else
            co_await res.send(200, "text/plain", "hello " + req.path().toUtf8());
    };
    onEachTlsEngine([&](quint16 port) {
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        QByteArray received;
        QObject::connect(&client, &QSslSocket::readyRead, [&] { received += client.readAll(); });
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(test::runUntil([&] { return client.isEncrypted(); }, 10'000));
        const qint64 first = 3, last = content.size() - 6; // not on a page, not to the end
        client.write("GET /film HTTP/1.1\r\nHost: x\r\nRange: bytes=" + QByteArray::number(first) + '-' +
                     QByteArray::number(last) + "\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(test::runUntil([&] { return received.endsWith("hello /after"); }, 30'000))
            << "received " << received.size() << " bytes";
        EXPECT_TRUE(received.startsWith("HTTP/1.1 206"));
        const qsizetype body = received.indexOf("\r\n\r\n") + 4;
        EXPECT_TRUE(received.mid(body, last - first + 1) == content.mid(first, last - first + 1));
        EXPECT_TRUE(received.mid(body + last - first + 1).startsWith("HTTP/1.1 200"));
    });
}

// A file on its way to a client that stopped reading, when the server stops (its program ends):
// the answer ends there, on either engine, and not after the write timeout of a minute.
TEST_F(HttpServerTest, AServerStoppedMidFileEndsTheAnswer) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("film.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(64 << 20, 'f')), 64 << 20);
    file.close();
    auto ended = std::make_shared<bool>(false);
    handler = [path, ended](Request& req, Response& res) -> QCoro::Task<void> {
        try {
            co_await serveFile(req, res, path, "video/mp4");
        } catch (...) {
        }
        *ended = true;
    };
    onEachTlsEngine([&](quint16 port) {
        *ended = false;
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Takes a little of the file and then no more: the server's writes wait for room.
        client.setReadBufferSize(64 * 1024);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(test::runUntil([&] { return client.isEncrypted(); }, 10'000));
        client.write("GET /film HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(test::runUntil([&] { return client.bytesAvailable() > 0; }, 10'000));
        test::runUntil([] { return false; }, 200);
        ASSERT_FALSE(*ended);
        server->stop(true);
        EXPECT_TRUE(test::runUntil([&] { return *ended; }, 5'000));
    });
}

TEST_F(HttpServerTest, UpgradesToAWebSocketOverTlsOnTheSamePort) {
    for (const auto engine : {ServerOptions::TlsEngine::qt, ServerOptions::TlsEngine::openssl}) {
        SCOPED_TRACE(engine == ServerOptions::TlsEngine::qt ? "qt" : "openssl");
        options.tlsEngine = engine;
        const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("test"), 2048, 1, "7"});
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(identity.certPem));
        tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        options.tls = tls;
        std::unique_ptr<QWebSocket> serverSide;
        handler = [&](Request& req, Response& res) -> QCoro::Task<void> {
            if (req.path() == QLatin1String("/echo") && req.isWebSocketUpgrade()) {
                QWebSocket* socket = co_await res.acceptWebSocket();
                if (!socket)
                    co_return;
                serverSide.reset(socket);
                QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                                 [socket](const QByteArray& message) { socket->sendBinaryMessage(message); });
                co_return;
            }
            co_await res.send(404, "application/json", R"({"error":"no"})");
        };
        const quint16 port = start();

        QWebSocket client;
        QByteArray echoed;
        const QSslCertificate pinned(identity.certPem);
        QObject::connect(&client, &QWebSocket::sslErrors, [&](const QList<QSslError>& errors) {
            if (client.sslConfiguration().peerCertificate() == pinned)
                client.ignoreSslErrors(errors);
        });
        QObject::connect(&client, &QWebSocket::binaryMessageReceived, [&](const QByteArray& m) { echoed = m; });
        QObject::connect(&client, &QWebSocket::connected,
                         [&] { client.sendBinaryMessage(QByteArray(2 * 1024 * 1024, 'f')); });
        client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/echo").arg(port)));
        ASSERT_TRUE(test::runUntil([&] { return !echoed.isEmpty(); }, 10000));
        EXPECT_EQ(echoed, QByteArray(2 * 1024 * 1024, 'f'));

        // Small messages leave the accepted socket at once: with Nagle's wait left on, each would
        // wait for the client's delayed acknowledgement, and a stream of them would arrive in bursts.
        const int accepted = socketBetween(port, client.localPort());
        ASSERT_GE(accepted, 0);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0);

        // A plain request on the same port still gets an ordinary answer.
        QSslSocket plain;
        QObject::connect(&plain, &QSslSocket::sslErrors, [&](const QList<QSslError>& errors) { plain.ignoreSslErrors(errors); });
        QByteArray answer;
        QObject::connect(&plain, &QSslSocket::readyRead, [&] { answer += plain.readAll(); });
        QObject::connect(&plain, &QSslSocket::encrypted, [&] { plain.write("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"); });
        plain.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(test::runUntil([&] { return answer.contains("{\"error\":\"no\"}"); }, 10000));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 404"));
        serverSide.reset();
        server.reset();
    }
}

} // namespace
