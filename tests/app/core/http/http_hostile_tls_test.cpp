// The TLS side of the server layer against clients that misbehave the way scanners and broken
// networks do: old or malformed hellos, hellos cut off or reset, plain HTTP on the TLS port,
// requests and answers abandoned half-way. The server must survive every sequence, keep serving
// a well-behaved client meanwhile, lose none of its answer, and leave no connection behind.
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "tests/support/test_env.h"

#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <vector>

using namespace parvolan;
using namespace parvolan::http;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& localhostIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 1, "11"});
    return made;
}

QSslConfiguration unverifiedServerTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(localhostIdentity().certPem));
    tls.setPrivateKey(QSslKey(localhostIdentity().keyPem, QSsl::Rsa));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

QByteArray alphabetBytes(qsizetype size) {
    return QByteArray("abcdefghijklmnopqrstuvwxyz").repeated(size / 26 + 1).left(size);
}

QByteArray be16(int value) {
    return QByteArray(1, char(value >> 8 & 0xff)) + char(value & 0xff);
}

QByteArray be24(int value) {
    return QByteArray(1, char(value >> 16 & 0xff)) + be16(value);
}

// A ClientHello record as a client of `version` (0x0300 SSLv3 ... 0x0303 TLS 1.2) writes it.
QByteArray clientHello(int version, const std::vector<int>& suites, bool modernExtensions) {
    QByteArray body = be16(version) + QByteArray(32, '\x42') + QByteArray(1, '\0');
    QByteArray suiteBytes;
    for (int suite : suites)
        suiteBytes += be16(suite);
    body += be16(int(suiteBytes.size())) + suiteBytes + QByteArray("\x01\x00", 2);
    if (modernExtensions) {
        const QByteArray groups = be16(4) + be16(0x001d) + be16(0x0017);
        const QByteArray signatures = be16(6) + be16(0x0804) + be16(0x0401) + be16(0x0403);
        const QByteArray pointFormats("\x01\x00", 2);
        const QByteArray extensions = be16(0x000a) + be16(int(groups.size())) + groups + be16(0x000d) +
                                      be16(int(signatures.size())) + signatures + be16(0x000b) +
                                      be16(int(pointFormats.size())) + pointFormats;
        body += be16(int(extensions.size())) + extensions;
    }
    const QByteArray handshake = QByteArray(1, '\x01') + be24(int(body.size())) + body;
    return QByteArray(1, '\x16') + be16(version == 0x0300 ? 0x0300 : 0x0301) + be16(int(handshake.size())) +
           handshake;
}

// An SSL 2.0 style hello, as scanners send to find servers that still speak it.
QByteArray sslv2Hello() {
    QByteArray message("\x01\x00\x02\x00\x15\x00\x00\x00\x10", 9);
    message += QByteArray("\x07\x00\xc0\x05\x00\x80\x03\x00\x80\x01\x00\x80\x06\x00\x40\x04\x00\x80\x02\x00\x80", 21);
    message += QByteArray(16, '\x17');
    return QByteArray(1, char(0x80)) + char(message.size()) + message;
}

const std::vector<int> kCbcSuites = {0x002f, 0x0035, 0x000a, 0xc013, 0xc014, 0x0005};
const std::vector<int> kModernSuites = {0xc02f, 0xc030, 0xcca8, 0x009c};

// Ends a socket with a TCP reset instead of a close: the unread and unsent bytes are dropped.
void reset(QAbstractSocket& socket) {
    const linger hard{1, 0};
    if (socket.socketDescriptor() >= 0)
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

enum class Ending { WaitForServer, Close, Reset };

// One misbehaving client; done once it has played its part.
class Attack {
public:
    virtual ~Attack() = default;
    virtual bool done() const = 0;
    virtual void giveUp() = 0;
};

// Writes raw bytes on a plain TCP socket to the TLS port, then closes, resets or waits for the
// server to close. What the server answered is kept.
class RawAttack : public Attack {
public:
    RawAttack(quint16 port, QByteArray bytes, Ending ending)
        : m_ending(ending) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_answer += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::connected, [this, bytes] {
            m_socket.write(bytes);
            m_socket.flush();
            if (m_ending == Ending::Close)
                m_socket.disconnectFromHost();
            else if (m_ending == Ending::Reset)
                reset(m_socket);
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool done() const override { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    void giveUp() override { m_socket.abort(); }
    const QByteArray& answer() const { return m_answer; }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
    Ending m_ending;
};

// Completes the handshake, then abandons a request half-written or an answer half-read.
class TlsAttack : public Attack {
public:
    enum class Moment { MidRequest, MidAnswer };

    TlsAttack(quint16 port, Moment moment, Ending ending)
        : m_moment(moment)
        , m_ending(ending) {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this] {
            if (m_moment == Moment::MidRequest) {
                m_socket.write("GET /size/300000 HTTP/1.1\r\nHost: x\r\nX-Half: ");
                m_socket.flush();
                end();
            } else {
                m_socket.write("GET /size/400000 HTTP/1.1\r\nHost: x\r\n\r\n");
            }
        });
        QObject::connect(&m_socket, &QSslSocket::readyRead, [this] {
            m_socket.readAll();
            if (m_moment == Moment::MidAnswer && m_socket.state() == QAbstractSocket::ConnectedState)
                end();
        });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    bool done() const override { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    void giveUp() override { m_socket.abort(); }

private:
    // On a turn of its own: a QSslSocket cannot be closed from inside its own signals.
    void end() {
        QMetaObject::invokeMethod(
            &m_socket,
            [this] {
                if (m_ending == Ending::Reset)
                    reset(m_socket);
                else
                    m_socket.abort();
            },
            Qt::QueuedConnection);
    }

    QSslSocket m_socket;
    Moment m_moment;
    Ending m_ending;
};

// A well-behaved client: one request, read to the end of the answer.
class Download {
public:
    Download(quint16 port, qsizetype size, bool closeAfter) {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this, size, closeAfter] {
            m_socket.write("GET /size/" + QByteArray::number(size) + " HTTP/1.1\r\nHost: x\r\n" +
                           (closeAfter ? "Connection: close\r\n" : "") + "\r\n");
        });
        QObject::connect(&m_socket, &QSslSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_expected = alphabetBytes(size);
    }
    // The body once the whole answer is in (the head ends with the blank line).
    bool complete() const {
        const qsizetype at = m_received.indexOf("\r\n\r\n");
        return at >= 0 && m_received.size() - at - 4 >= m_expected.size();
    }
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    QByteArray body() const { return m_received.mid(headSize()); }
    qsizetype headSize() const { return m_received.indexOf("\r\n\r\n") + 4; }
    const QByteArray& expected() const { return m_expected; }

private:
    QSslSocket m_socket;
    QByteArray m_received;
    QByteArray m_expected;
};

class HttpHostileTlsTest : public ::testing::TestWithParam<ServerOptions::TlsEngine> {
protected:
    std::unique_ptr<Server> server;

    quint16 start(ServerOptions options = {}) {
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.tls = unverifiedServerTls();
        options.tlsEngine = GetParam();
        options.connectionsPerAddress = 1000;
        server = std::make_unique<Server>(options, [](Request& req, Response& res) -> QCoro::Task<void> {
            if (req.path().startsWith(QLatin1String("/size/"))) {
                co_await res.send(200, "application/octet-stream",
                                  alphabetBytes(req.path().mid(6).toLongLong()));
                co_return;
            }
            co_await res.send(404, "text/plain", "none");
        });
        QString error;
        EXPECT_TRUE(server->start(&error)) << error.toStdString();
        return server->serverPort();
    }
};

TEST_P(HttpHostileTlsTest, ScannerSequencesNeitherCrashTheServerNorDisturbOtherClients) {
    const quint16 port = start();
    struct RawCase {
        const char* name;
        QByteArray bytes;
        bool complete; // the server can refuse it at once; otherwise the client has to end it
    };
    const QByteArray modernHello = clientHello(0x0303, kModernSuites, true);
    const std::vector<RawCase> raw = {
        {"SSLv2 hello", sslv2Hello(), true},
        {"SSLv3 hello", clientHello(0x0300, kCbcSuites, false), true},
        {"TLS 1.0 hello", clientHello(0x0301, kCbcSuites, false), true},
        {"TLS 1.1 hello", clientHello(0x0302, kCbcSuites, true), true},
        {"TLS 1.2 hello", modernHello, false},
        {"TLS 1.2 hello offering only CBC", clientHello(0x0303, kCbcSuites, true), true},
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"half a record", modernHello.left(modernHello.size() / 2), false},
        {"a record header promising more", QByteArray("\x16\x03\x01\x40\x00", 5) + QByteArray(20, '\x01'), false},
        {"a hello and garbage", modernHello + QByteArray(300, '\xee'), true},
    };
    // Answers that end exactly where the server's writes are cut into 16 KiB pieces, and some
    // that do not: the answer's last bytes are the ones a premature close loses. The head's size
    // is measured once (it is the same for every six-digit length).
    Download probe(port, 100'000, true);
    ASSERT_TRUE(test::runUntil([&] { return probe.complete(); }, 10'000));
    const qsizetype head = probe.headSize();
    std::vector<qsizetype> sizes = {1, 48 * 1024 + 1, 400'000};
    for (qsizetype pieces = 7; pieces <= 12; ++pieces)
        sizes.push_back(pieces * 16 * 1024 - head);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Attack>> attacks;
        std::vector<std::unique_ptr<Download>> downloads;
        for (const RawCase& c : raw) {
            for (Ending ending : {Ending::WaitForServer, Ending::Close, Ending::Reset}) {
                if (ending != Ending::WaitForServer || c.complete)
                    attacks.push_back(std::make_unique<RawAttack>(port, c.bytes, ending));
            }
        }
        for (auto moment : {TlsAttack::Moment::MidRequest, TlsAttack::Moment::MidAnswer}) {
            for (Ending ending : {Ending::Close, Ending::Reset})
                attacks.push_back(std::make_unique<TlsAttack>(port, moment, ending));
        }
        for (qsizetype size : sizes)
            downloads.push_back(std::make_unique<Download>(port, size, true));
        downloads.push_back(std::make_unique<Download>(port, sizes[size_t(round) % sizes.size()], false));

        const bool settled = test::runUntil(
            [&] {
                for (const auto& attack : attacks) {
                    if (!attack->done())
                        return false;
                }
                for (const auto& download : downloads) {
                    if (!download->complete())
                        return false;
                }
                return true;
            },
            20'000);
        EXPECT_TRUE(settled);
        for (const auto& download : downloads) {
            EXPECT_TRUE(download->complete());
            EXPECT_TRUE(download->body() == download->expected())
                << download->body().size() << " bytes of " << download->expected().size();
        }
        for (const auto& attack : attacks)
            attack->giveUp();
        if (!settled)
            break;
    }
    // Every connection ended, and the server still answers.
    EXPECT_TRUE(test::runUntil([&] { return server->connectionCount() == 0; }, 10'000))
        << server->connectionCount() << " connections left";
    Download last(port, 300'000, true);
    ASSERT_TRUE(test::runUntil([&] { return last.complete(); }, 10'000));
    EXPECT_TRUE(last.body() == last.expected());
}

TEST_P(HttpHostileTlsTest, OldProtocolsAndCbcOnlyHellosGetNoServerHello) {
    const quint16 port = start();
    struct Case {
        const char* name;
        QByteArray hello;
    };
    const std::vector<Case> cases = {
        {"SSLv2", sslv2Hello()},
        {"SSLv3", clientHello(0x0300, kCbcSuites, false)},
        {"TLS 1.0", clientHello(0x0301, kCbcSuites, false)},
        {"TLS 1.1", clientHello(0x0302, kModernSuites, true)},
        {"TLS 1.2 with CBC suites only", clientHello(0x0303, kCbcSuites, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawAttack client(port, c.hello, Ending::WaitForServer);
        ASSERT_TRUE(test::runUntil([&] { return client.done(); }, 10'000));
        // Nothing, or an alert record: never a handshake record (a ServerHello).
        EXPECT_TRUE(client.answer().isEmpty() || client.answer().at(0) == '\x15')
            << client.answer().toHex().left(40).toStdString();
    }
    // The same way of writing a hello, with a modern version and suites, is answered.
    RawAttack modern(port, clientHello(0x0303, kModernSuites, true), Ending::WaitForServer);
    ASSERT_TRUE(test::runUntil([&] { return !modern.answer().isEmpty(); }, 10'000));
    EXPECT_EQ(modern.answer().at(0), '\x16');
    modern.giveUp();
}

// Connects with the given protocol and suites; answers the negotiated suite, or nothing when
// the handshake failed.
std::optional<QSslCipher> negotiate(quint16 port, QSsl::SslProtocol protocol, const QStringList& suites) {
    QSslSocket client;
    QSslConfiguration config = client.sslConfiguration();
    config.setProtocol(protocol);
    if (!suites.isEmpty()) {
        QList<QSslCipher> ciphers;
        for (const QString& name : suites) {
            const QSslCipher cipher(name);
            EXPECT_FALSE(cipher.isNull()) << name.toStdString();
            ciphers << cipher;
        }
        config.setCiphers(ciphers);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(config);
    bool failed = false;
    QObject::connect(&client, &QSslSocket::errorOccurred, [&] { failed = true; });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    test::runUntil([&] { return failed || client.isEncrypted(); }, 10'000);
    if (!client.isEncrypted())
        return std::nullopt;
    return client.sessionCipher();
}

TEST_P(HttpHostileTlsTest, OffersOnlyAeadSuitesOnTls12AndTls13) {
    const quint16 port = start();
    EXPECT_FALSE(negotiate(port, QSsl::TlsV1_2, {QStringLiteral("ECDHE-RSA-AES128-SHA"),
                                                 QStringLiteral("ECDHE-RSA-AES256-SHA384"),
                                                 QStringLiteral("AES128-SHA256")}));
    const auto gcm = negotiate(port, QSsl::TlsV1_2, {QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256")});
    ASSERT_TRUE(gcm);
    EXPECT_EQ(gcm->name(), QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"));
    const auto chacha = negotiate(port, QSsl::TlsV1_2, {QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305")});
    ASSERT_TRUE(chacha);
    // A client offering everything it knows still gets an AEAD suite, on either version.
    for (auto protocol : {QSsl::TlsV1_2, QSsl::TlsV1_3}) {
        const auto any = negotiate(port, protocol, {});
        ASSERT_TRUE(any);
        EXPECT_TRUE(any->encryptionMethod().contains(QLatin1String("GCM")) ||
                    any->encryptionMethod().contains(QLatin1String("CHACHA20")))
            << any->name().toStdString() << " " << any->encryptionMethod().toStdString();
    }
}

// Qt's socket and OpenSSL on the descriptor meet the same clients the same way.
INSTANTIATE_TEST_SUITE_P(Engines, HttpHostileTlsTest,
                         ::testing::Values(ServerOptions::TlsEngine::qt, ServerOptions::TlsEngine::openssl),
                         [](const auto& info) {
                             return info.param == ServerOptions::TlsEngine::qt ? std::string("qt") : std::string("openssl");
                         });

} // namespace
