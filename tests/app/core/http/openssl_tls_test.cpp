// TLS driven by OpenSSL on a descriptor, against Qt's own TLS on the other end: the two must
// speak to each other, and each end must refuse exactly what the Qt path refuses (a server whose
// leaf is not the pinned one, a client offering only weak suites).
#include "app/core/http/certificate_proof.h"
#include "app/core/http/openssl_tls.h"
#include "app/core/http/self_signed.h"
#include "app/core/http/tls_policy.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/openssl_channels.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QScopeGuard>
#include <QSslCipher>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;

namespace {

const SelfSignedIdentity& serverIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 1, "31"});
    return made;
}

const SelfSignedIdentity& otherIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 1, "32"});
    return made;
}

QByteArray derOf(const SelfSignedIdentity& identity) {
    return QSslCertificate(identity.certPem, QSsl::Pem).toDer();
}

// What one end did, in a thread of its own, as a socket thread will.
struct Script {
    QByteArray send;     // written once the handshake is done
    qint64 expect = 0;   // read after that, up to the end of the connection
    bool clean = true;   // ends with a goodbye, else just closes
};

struct Outcome {
    TlsStep handshake = TlsStep::failed;
    QString failure;
    QByteArray received;
    TlsStep lastRead = TlsStep::done;
    QString suite;
};

Outcome play(TlsChannel& channel, const Script& script) {
    Outcome out;
    out.handshake = test::handshakeFully(channel);
    out.failure = channel.failure();
    if (out.handshake != TlsStep::done)
        return out;
    out.suite = channel.suite();
    if (!test::writeFully(channel, script.send))
        return out;
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    while (out.received.size() < script.expect) {
        const TlsIo io = channel.read(piece.data(), piece.size());
        out.lastRead = io.step;
        if (io.step == TlsStep::done)
            out.received += piece.left(io.bytes);
        else if (io.step == TlsStep::failed || io.step == TlsStep::closed || !test::readyFor(channel.descriptor(), io.step))
            break;
    }
    out.failure = channel.failure();
    if (script.clean)
        test::goodbyeFully(channel); // the other end tells whether it came
    return out;
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

// A listener of our own: one connection, answered by an OpenSSL server channel on a thread.
class OpenSslServer {
public:
    explicit OpenSslServer(Script script) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&at), size), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        m_thread = std::thread([this, script] {
            if (!test::readyFor(m_listener, TlsStep::wantRead, 10'000)) {
                finished = true;
                return;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            TlsChannel channel(TlsContext::server(serverIdentity().certPem, serverIdentity().keyPem), fd);
            outcome = play(channel, script);
            finished = true;
        });
    }
    ~OpenSslServer() {
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port = 0;
    std::atomic_bool finished{false};
    Outcome outcome; // read once `finished`

private:
    int m_listener = -1;
    std::thread m_thread;
};

// A Qt client set up as the peer client's: no authority, and the errors of the pinned leaf only
// set aside.
std::unique_ptr<QSslSocket> pinningQtClient(const QString& fingerprint, QSslConfiguration tls) {
    auto socket = std::make_unique<QSslSocket>();
    tls.setCaCertificates({});
    socket->setSslConfiguration(tls);
    socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    QSslSocket* raw = socket.get();
    QObject::connect(raw, &QSslSocket::sslErrors, raw, [raw, fingerprint](const QList<QSslError>& errors) {
        if (certificateFingerprint(raw->peerCertificate().toDer()) == fingerprint)
            raw->ignoreSslErrors(errors);
    });
    return socket;
}

QSslConfiguration strongTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    restrictToStrongTls(tls);
    return tls;
}

} // namespace

TEST(OpenSslTls, ClientHoldsOnlyThePinnedLeafOfAQtServer) {
    struct Case {
        const char* name;
        const SelfSignedIdentity& presents;
        bool chainsPinned; // the pinned certificate comes too, behind the leaf
        bool holds;
    };
    const Case cases[] = {
        {"pinned leaf", serverIdentity(), false, true},
        {"another leaf", otherIdentity(), false, false},
        // Only the leaf is the server's: its key signs the handshake, the rest proves nothing.
        {"pinned certificate behind another leaf", otherIdentity(), true, false},
    };
    const QByteArray pinnedDer = derOf(serverIdentity());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer server's TLS as it listens: its identity, no client certificate asked.
        QSslConfiguration tls = test::serverTlsOf(c.presents);
        if (c.chainsPinned)
            tls.setLocalCertificateChain({QSslCertificate(c.presents.certPem, QSsl::Pem),
                                          QSslCertificate(serverIdentity().certPem, QSsl::Pem)});
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        restrictToStrongTls(tls);
        QByteArray atServer;
        // A connection reaches the answer once its handshake is done.
        test::RawTlsServer server(tls, [&](QSslSocket* socket) {
            socket->write("from qt");
            QObject::connect(socket, &QSslSocket::readyRead, socket, [&, socket] { atServer += socket->readAll(); });
            atServer += socket->readAll();
        });
        QByteArray seen;
        std::atomic_bool finished{false};
        Outcome outcome;
        std::thread client([&] {
            TlsChannel channel(TlsContext::client(), connectTo(server.port()),
                               [&](const QByteArray& leaf) {
                                   seen = leaf;
                                   return leaf == pinnedDer;
                               },
                               QStringLiteral("127.0.0.1"));
            outcome = play(channel, {"from openssl", 7, true});
            finished = true;
        });
        ASSERT_TRUE(test::runUntil([&] { return finished && (!c.holds || atServer.size() == 12); }, 10'000));
        client.join();
        // The check is asked about the leaf the server presented, and only about it.
        EXPECT_EQ(seen, derOf(c.presents));
        if (c.holds) {
            EXPECT_EQ(outcome.handshake, TlsStep::done) << outcome.failure.toStdString();
            EXPECT_EQ(outcome.received, "from qt");
            EXPECT_EQ(atServer, "from openssl");
            EXPECT_TRUE(outcome.suite.startsWith(QLatin1String("TLS_AES_128_GCM"))) << outcome.suite.toStdString();
        } else {
            EXPECT_EQ(outcome.handshake, TlsStep::failed);
            EXPECT_FALSE(outcome.failure.isEmpty());
            EXPECT_TRUE(outcome.received.isEmpty());
            test::drainEvents();
            EXPECT_TRUE(atServer.isEmpty());
        }
    }
}

TEST(OpenSslTls, QtProofHoldsOnlyForOurServersOwnCertificate) {
    struct Case {
        const char* name;
        const SelfSignedIdentity& pinned;
        bool holds;
    };
    const Case cases[] = {{"its certificate", serverIdentity(), true}, {"another", otherIdentity(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslServer server({});
        CertificateProofOptions options;
        options.givenUp = [] { return true; }; // one try: the server answers only one connection
        EXPECT_EQ(test::await(holdsCertificate(QStringLiteral("127.0.0.1"), server.port, test::fingerprintOf(c.pinned),
                                               options)),
                  c.holds);
        // The proof cuts its connection as soon as it knows, often before the server heard the
        // end of the handshake: what the server made of it says nothing here.
        ASSERT_TRUE(test::runUntil([&] { return bool(server.finished); }, 10'000));
    }
}

TEST(OpenSslTls, BulkBytesCrossToAndFromAQtClient) {
    // Larger than the socket buffers both ways, so writes are taken in parts and resumed.
    const QByteArray down = test::distinctBytes(6 * 1024 * 1024 + 17);
    const QByteArray up = test::distinctBytes(2 * 1024 * 1024 + 5);
    OpenSslServer server({down, up.size(), true});
    auto client = pinningQtClient(test::fingerprintOf(serverIdentity()), strongTls());
    QByteArray received;
    QObject::connect(client.get(), &QSslSocket::encrypted, client.get(), [&] { client->write(up); });
    QObject::connect(client.get(), &QSslSocket::readyRead, client.get(), [&] { received += client->readAll(); });
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port);
    ASSERT_TRUE(test::runUntil([&] { return server.finished && received.size() >= down.size(); }, 20'000));
    EXPECT_EQ(server.outcome.handshake, TlsStep::done) << server.outcome.failure.toStdString();
    EXPECT_TRUE(server.outcome.received == up);
    EXPECT_TRUE(received == down);
}

TEST(OpenSslTls, ServerRefusesAClientWithOnlyWeakSuites) {
    OpenSslServer server({});
    QSslConfiguration weak = QSslConfiguration::defaultConfiguration();
    weak.setProtocol(QSsl::TlsV1_2);
    const QSslCipher cbc(QStringLiteral("ECDHE-RSA-AES128-SHA256"));
    ASSERT_FALSE(cbc.isNull());
    weak.setCiphers({cbc});
    auto client = pinningQtClient(test::fingerprintOf(serverIdentity()), weak);
    bool encrypted = false;
    QObject::connect(client.get(), &QSslSocket::encrypted, client.get(), [&] { encrypted = true; });
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port);
    ASSERT_TRUE(test::runUntil([&] { return bool(server.finished); }, 10'000));
    test::drainEvents();
    EXPECT_FALSE(encrypted);
    EXPECT_EQ(server.outcome.handshake, TlsStep::failed);
    EXPECT_TRUE(server.outcome.failure.contains(QLatin1String("no shared cipher"))) << server.outcome.failure.toStdString();
}

TEST(OpenSslTls, ReaderTellsAGoodbyeFromACut) {
    // A body cut short must not read as one that ended: only a goodbye is a clean end.
    for (const bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "goodbye" : "cut");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const QByteArray body = test::distinctBytes(300 * 1024);
        Outcome atServer;
        std::thread serverSide([&] {
            TlsChannel channel(TlsContext::server(serverIdentity().certPem, serverIdentity().keyPem), pair[0]);
            atServer = play(channel, {body, 0, clean});
        });
        const QByteArray pinned = derOf(serverIdentity());
        TlsChannel channel(TlsContext::client(), pair[1], [&](const QByteArray& leaf) { return leaf == pinned; });
        const Outcome atClient = play(channel, {{}, body.size() + 1, true});
        serverSide.join();
        EXPECT_EQ(atServer.handshake, TlsStep::done) << atServer.failure.toStdString();
        EXPECT_TRUE(atClient.received == body);
        EXPECT_EQ(atClient.lastRead, TlsStep::closed);
        EXPECT_EQ(atClient.failure.isEmpty(), clean) << atClient.failure.toStdString();
    }
}

TEST(OpenSslTls, ServerIdentityMustBeUsable) {
    const SelfSignedIdentity& one = serverIdentity();
    const SelfSignedIdentity& other = otherIdentity();
    EXPECT_NO_THROW(TlsContext::server(one.certPem, one.keyPem));
    EXPECT_THROW(TlsContext::server(one.certPem, other.keyPem), std::runtime_error);
    EXPECT_THROW(TlsContext::server("not a certificate", one.keyPem), std::runtime_error);
    EXPECT_THROW(TlsContext::server(one.certPem, QByteArray()), std::runtime_error);
}

// Writes gathered for a long body: nothing reaches the socket until the limit or a flush, a full
// socket leaves the rest waiting without losing or repeating a byte, and what arrives is every
// write in order.
TEST(OpenSslTls, GatheredWritesArriveWholeAndInOrderThroughAFullSocket) {
    test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
    TlsChannel& sender = *ends.server;
    const int room = 200 * 1024; // more than the gathering: one call may take all of it and more
    ::setsockopt(sender.descriptor(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    sender.gatherWrites(64 * 1024);

    // The server's session tickets may still wait unread at the client: only a change counts.
    const auto arrivedAtClient = [&] {
        int bytes = 0;
        ::ioctl(ends.client->descriptor(), FIONREAD, &bytes);
        return bytes;
    };
    const int before = arrivedAtClient();
    const QByteArray first = test::distinctBytes(1000);
    ASSERT_EQ(sender.write(first.constData(), first.size()).step, TlsStep::done);
    EXPECT_GT(sender.gathered(), first.size());
    EXPECT_EQ(arrivedAtClient(), before) << "a gathered record went out before its time";

    // Pieces of many sizes, more than the socket and the gathering hold together: the reader
    // starts only once the writer was told to wait.
    const QByteArray body = first + test::distinctBytes(3 * 1024 * 1024 + 333);
    std::atomic<bool> waited = false;
    QByteArray received;
    std::thread reader([&] {
        while (!waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QByteArray piece(40 * 1024, Qt::Uninitialized);
        while (received.size() < body.size()) {
            const TlsIo io = ends.client->read(piece.data(), piece.size());
            if (io.step == TlsStep::done)
                received += piece.left(io.bytes);
            else if (io.step != TlsStep::wantRead || !test::readyFor(ends.client->descriptor(), io.step))
                break;
        }
    });
    const auto finishReading = [&] {
        waited = true;
        if (reader.joinable())
            reader.join();
    };
    const auto joined = qScopeGuard(finishReading);
    qint64 at = first.size();
    // After a wait the same bytes are offered again, as the channel asks.
    for (int size = 1; at < body.size();) {
        const TlsIo io = sender.write(body.constData() + at, std::min<qint64>(size, body.size() - at));
        if (io.step == TlsStep::done) {
            at += io.bytes;
            size = size * 7 % 40'009 + 1;
            continue;
        }
        ASSERT_EQ(io.step, TlsStep::wantWrite) << sender.failure().toStdString();
        EXPECT_EQ(sender.gathered(), 64 * 1024) << "the writer waits only with the gathering full";
        waited = true;
        ASSERT_TRUE(test::readyFor(sender.descriptor(), io.step));
    }
    TlsStep flushed = sender.flush();
    while (flushed == TlsStep::wantWrite) {
        waited = true;
        ASSERT_TRUE(test::readyFor(sender.descriptor(), flushed));
        flushed = sender.flush();
    }
    EXPECT_EQ(flushed, TlsStep::done);
    EXPECT_EQ(sender.gathered(), 0);
    finishReading();
    EXPECT_TRUE(received == body) << "received " << received.size() << " of " << body.size();

    // Without gathering, a write goes out at once again.
    sender.gatherWrites(0);
    ASSERT_TRUE(test::writeFully(sender, "after"));
    QByteArray after(16, Qt::Uninitialized);
    ASSERT_TRUE(test::readyFor(ends.client->descriptor(), TlsStep::wantRead));
    const TlsIo io = ends.client->read(after.data(), after.size());
    EXPECT_EQ(io.step, TlsStep::done);
    EXPECT_EQ(after.left(io.bytes), QByteArray("after"));
}
