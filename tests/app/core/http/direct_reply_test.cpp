#include "app/core/http/direct_connections.h"
#include "app/core/http/direct_reply.h"
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QBuffer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& identity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("direct server"), 2048, 3650, "7"});
    return made;
}

// The server side's TLS: the test certificate and its key.
QSslConfiguration serverTls() {
    return serverTlsOf(identity());
}

// A server that answers every connection with `answer(socket)`, written by hand.
class RawServer : public RawTlsServer {
public:
    explicit RawServer(std::function<void(QSslSocket*)> answer)
        : RawTlsServer(serverTls(), std::move(answer)) {}
};

// A reply to `url` made directly, trusting the test certificate, with kept connections from
// `pool` if given.
std::unique_ptr<DirectReply> directReply(const QUrl& url, QIODevice* body, qint64 length,
                                             DirectConnections* pool = nullptr) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    const QString pinned = fingerprintOf(identity());
    const auto trusted = [pinned](const QUrl&, const QSslCertificate& presented) {
        return certificateFingerprint(presented.toDer()) == pinned;
    };
    return std::make_unique<DirectReply>(request, body, length, trusted, nullptr, pool);
}

std::unique_ptr<DirectReply> directUpload(quint16 port, QIODevice* body, qint64 length) {
    return directReply(QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(port)), body, length);
}

TEST(HttpDirectReply, AbortMidUploadEndsOnceAsCancelled) {
    qint64 received = 0;
    auto server = std::make_unique<Server>(
        [] {
            ServerOptions options;
            options.address = QHostAddress::LocalHost;
            options.tls = serverTls();
            return options;
        }(),
        [&](Request& request, Response& response) -> Task<void> {
            while (const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 5000ms))
                received += piece->size();
            co_await response.send(200, "application/json", "{}");
        });
    ASSERT_TRUE(server->start());
    QBuffer body;
    body.setData(distinctBytes(256LL * 1024 * 1024));
    body.open(QIODevice::ReadOnly);
    const auto reply = directUpload(server->serverPort(), &body, body.size());
    int finished = 0;
    int errors = 0;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { ++finished; });
    QObject::connect(reply.get(), &QNetworkReply::errorOccurred, [&] { ++errors; });
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), [&](qint64 done, qint64) {
        if (done > 8 * 1024 * 1024)
            reply->abort();
    });

    ASSERT_TRUE(runUntil([&] { return finished > 0; }, 20'000));
    reply->abort();
    drainEvents();
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_LT(received, body.size());
    server->stop(true);
}

TEST(HttpDirectReply, AnAnswerHeadPastTheLimitIsAProtocolFailure) {
    // A server that never ends its head: the reply must give up instead of buffering forever.
    RawServer peer([](QSslSocket* socket) {
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        while (head.size() <= DirectReply::kHeadLimit)
            head += "x-filler: " + QByteArray(1000, 'a') + "\r\n";
        socket->write(head);
    });
    QBuffer body;
    body.setData(distinctBytes(1000));
    body.open(QIODevice::ReadOnly);
    const auto reply = directUpload(peer.port(), &body, body.size());

    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, 20'000));
    EXPECT_EQ(reply->error(), QNetworkReply::ProtocolFailure);
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

QByteArray headFor(qint64 length) {
    return "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: " + QByteArray::number(length)
        + "\r\nconnection: close\r\n\r\n";
}

// A GET made directly, trusting the test certificate.
std::unique_ptr<DirectReply> directDownload(quint16 port) {
    return directUpload(port, nullptr, 0);
}

// The long answers below are a few times what the reply's thread reads ahead (8 MiB) plus what
// the kernel's loopback buffers hold, so the thread is held back and the server is still writing
// when the test looks; no more, since a loaded machine under the sanitizers pays for every byte.
// Their time bounds are for liveness only: nothing here depends on how fast the machine is.
constexpr qint64 kLongAnswer = 32LL * 1024 * 1024;
constexpr int kLiveness = 120'000;

TEST(HttpDirectReply, ALongAnswerComesWholeFromItsOwnThreadWhichStaysALittleAhead) {
    const QByteArray bytes = distinctBytes(kLongAnswer);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
        socket->disconnectFromHost();
    });
    const auto reply = directDownload(peer.port());
    int finished = 0;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { ++finished; });
    ASSERT_TRUE(runUntil([&] { return reply->bytesAvailable() > 0; }, kLiveness));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->operation(), QNetworkAccessManager::GetOperation);

    // Not read for a while: the body waits in the network, not in this program.
    runUntil([] { return false; }, 500);
    EXPECT_LE(reply->bytesAvailable(), TlsBodyReading::kAhead + 2 * 1024 * 1024);
    EXPECT_FALSE(reply->isFinished());

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 got = 0;
    QByteArray piece(300'000, Qt::Uninitialized); // not a multiple of any piece the reply keeps
    ASSERT_TRUE(runUntil(
        [&] {
            for (qint64 n; (n = reply->read(piece.data(), piece.size())) > 0;) {
                hash.addData(QByteArrayView(piece.constData(), n));
                got += n;
            }
            return reply->isFinished() && reply->bytesAvailable() == 0;
        },
        kLiveness));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(got, bytes.size());
    EXPECT_EQ(hash.result(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    EXPECT_EQ(finished, 1);
}

TEST(HttpDirectReply, ALongAnswerCutMidwayHandsOverWhatCameAndThenFails) {
    const QByteArray bytes = distinctBytes(6LL * 1024 * 1024);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size() * 2));
        socket->write(bytes);
        socket->disconnectFromHost();
    });
    const auto reply = directDownload(peer.port());
    QByteArray got;
    ASSERT_TRUE(runUntil(
        [&] {
            got += reply->readAll();
            return reply->isFinished() && reply->bytesAvailable() == 0;
        },
        kLiveness));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(got, bytes);
}

// Dropped while its thread reads: the connection is cut there, and nothing comes back to the
// reply that is gone (the sanitizer build would see it).
TEST(HttpDirectReply, ALongAnswerDroppedMidwayCutsItsConnection) {
    const QByteArray bytes = distinctBytes(kLongAnswer);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
    });
    auto reply = directDownload(peer.port());
    ASSERT_TRUE(runUntil([&] { return reply->bytesAvailable() > 2 * 1024 * 1024; }, kLiveness));
    reply.reset();
    EXPECT_TRUE(runUntil([&] { return peer.closed > 0; }, kLiveness));
}

// Asked to land its body in a file after some of it was handed over and read, the reply hands
// over the rest of what came before, then writes every later byte at its place: the bytes read
// and the bytes on disk together are the body, each once, and a failed write names its error.
TEST(HttpDirectReply, ALongAnswerLandsInAFileAfterTheBytesHandedOverBeforeIt) {
    const QByteArray bytes = distinctBytes(kLongAnswer);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
        socket->disconnectFromHost();
    });
    struct Case {
        const char* name;
        bool writable;
        bool fromHead; // asked while the head is told, before the body's thread began
    };
    for (const Case& c : {Case{"after some was read", true, false}, Case{"from the head", true, true},
                          Case{"read-only file", false, false}}) {
        SCOPED_TRACE(c.name);
        const bool writable = c.writable;
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        const int fd = writable ? file.handle() : ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
        constexpr qint64 kBodyStart = 1000;
        const auto reply = directDownload(peer.port());
        bool askedAtHead = false;
        if (c.fromHead)
            QObject::connect(reply.get(), &QNetworkReply::metaDataChanged,
                             [&] { askedAtHead = reply->landIn(fd, kBodyStart); });
        QByteArray read;
        if (!c.fromHead) {
            ASSERT_TRUE(runUntil([&] { return reply->bytesAvailable() > 1024 * 1024; }, kLiveness));
            read = reply->read(512 * 1024);
            ASSERT_TRUE(reply->landIn(fd, kBodyStart));
        } else {
            ASSERT_TRUE(runUntil([&] { return askedAtHead; }, kLiveness));
        }
        qint64 landedSignals = 0;
        QObject::connect(reply.get(), &DirectReply::landed, [&](qint64 n) { landedSignals += n; });
        EXPECT_FALSE(reply->landIn(fd, kBodyStart));
        ASSERT_TRUE(runUntil(
            [&] {
                read += reply->readAll();
                return reply->isFinished() && reply->bytesAvailable() == 0;
            },
            kLiveness));
        if (!writable) {
            EXPECT_NE(reply->error(), QNetworkReply::NoError);
            EXPECT_EQ(reply->landingError(), EBADF);
            EXPECT_EQ(reply->landedBytes(), 0);
            ::close(fd);
            continue;
        }
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        ASSERT_EQ(reply->landedFrom(), read.size());
        EXPECT_EQ(reply->landedBytes(), bytes.size() - read.size());
        EXPECT_EQ(landedSignals, reply->landedBytes());
        EXPECT_EQ(read, bytes.left(read.size()));
        QFile landed(file.fileName());
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        const QByteArray disk = landed.readAll();
        ASSERT_EQ(disk.size(), kBodyStart + bytes.size());
        EXPECT_EQ(disk.mid(kBodyStart + read.size()), bytes.mid(read.size()));
    }
}

// How a hand-written server treats the connections it is given.
enum class Manner {
    keeps,        // answers every request on it
    saysClose,    // says "connection: close" but leaves it open
    sendsTooMuch, // writes bytes past each answer's length
    oneEach,      // closes it on its second request, as with a connection it already let go
};

// A hand-written server that answers each GET on a connection in turn with the number of bytes
// its query asks for ("?n=…"), and counts the connections it was given.
class KeepingServer {
public:
    explicit KeepingServer(Manner manner = Manner::keeps)
        : m_peer([this, manner](QSslSocket* socket) {
            ++connections;
            auto served = std::make_shared<int>(0);
            auto held = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [=] {
                *held += socket->readAll();
                for (qsizetype end; (end = held->indexOf("\r\n\r\n")) >= 0;) {
                    const QByteArray head = held->left(end);
                    held->remove(0, end + 4);
                    if (manner == Manner::oneEach && (*served)++ > 0) {
                        socket->abort();
                        return;
                    }
                    const qsizetype at = head.indexOf("?n=");
                    const qint64 size = head.mid(at + 3, head.indexOf(' ', at) - at - 3).toLongLong();
                    const bool close = manner == Manner::saysClose;
                    socket->write("HTTP/1.1 200 OK\r\ncontent-length: " + QByteArray::number(size) +
                                  (close ? "\r\nconnection: close" : "") + "\r\n\r\n");
                    socket->write(distinctBytes(size));
                    if (manner == Manner::sendsTooMuch)
                        socket->write("HTTP/1.1 200 OK\r\n");
                }
            });
        }) {}
    quint16 port() const { return m_peer.port(); }
    int connections = 0;

private:
    RawServer m_peer;
};

QByteArray keptGet(quint16 port, DirectConnections& pool, qint64 size) {
    const auto made = directReply(QUrl(QStringLiteral("https://127.0.0.1:%1/file?n=%2").arg(port).arg(size)), nullptr,
                                  0, &pool);
    DirectReply& reply = *made;
    QByteArray got;
    const bool ended = runUntil(
        [&] {
            got += reply.readAll();
            return reply.isFinished() && reply.bytesAvailable() == 0;
        },
        30'000);
    EXPECT_TRUE(ended);
    EXPECT_EQ(reply.error(), QNetworkReply::NoError) << reply.errorString().toStdString();
    return got;
}

// Short answers are read on the event loop and long ones on a socket thread: both hand their
// connection back, and the next request goes on it.
TEST(HttpDirectReply, GetsWithAPoolGoOneAfterAnotherOnOneConnection) {
    KeepingServer peer;
    DirectConnections pool;
    for (const qint64 size : {100'000LL, 3LL * 1024 * 1024, 100'000LL, 5LL * 1024 * 1024}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(keptGet(peer.port(), pool, size), distinctBytes(size));
        EXPECT_EQ(pool.idle(), 1);
    }
    EXPECT_EQ(peer.connections, 1);
}

// A connection is kept only when the next answer can start cleanly on it.
TEST(HttpDirectReply, AConnectionClosedOrOutOfStepIsNotKept) {
    for (const Manner manner : {Manner::saysClose, Manner::sendsTooMuch}) {
        for (const qint64 size : {1000LL, 2LL * 1024 * 1024}) {
            SCOPED_TRACE(testing::Message() << int(manner) << " " << size);
            KeepingServer peer(manner);
            DirectConnections pool;
            EXPECT_EQ(keptGet(peer.port(), pool, size), distinctBytes(size));
            runUntil([] { return false; }, 50);
            EXPECT_EQ(pool.idle(), 0);
            EXPECT_EQ(keptGet(peer.port(), pool, 1000), distinctBytes(1000));
            EXPECT_EQ(peer.connections, 2);
        }
    }
}

// The other side let the kept connection go just as it was used again: the request goes once
// more on a new connection, and the caller sees only the answer.
TEST(HttpDirectReply, AKeptConnectionClosedOnReuseRetriesOnANewOne) {
    KeepingServer peer(Manner::oneEach);
    DirectConnections pool;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), distinctBytes(1000));
    ASSERT_EQ(pool.idle(), 1);
    EXPECT_EQ(keptGet(peer.port(), pool, 2LL * 1024 * 1024), distinctBytes(2LL * 1024 * 1024));
    EXPECT_EQ(peer.connections, 2);
}

// A kept connection serves the next request until its idle time is up, and never after.
TEST(HttpDirectReply, AKeptConnectionIsUsedWithinItsIdleTimeOnly) {
    KeepingServer peer;
    qint64 now = 1'000'000;
    DirectConnections pool([&now] { return now; });
    const qint64 idle = DirectConnections::kIdle.count();
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), distinctBytes(1000));
    now += idle;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), distinctBytes(1000));
    EXPECT_EQ(peer.connections, 1);
    now += idle + 1;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), distinctBytes(1000));
    EXPECT_EQ(peer.connections, 2);
    EXPECT_EQ(pool.idle(), 1);
}

} // namespace
