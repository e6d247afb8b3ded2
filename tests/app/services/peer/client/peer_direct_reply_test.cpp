#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/peer_direct_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& identity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("upload peer"), 2048, 3650, "7"});
    return made;
}
const SelfSignedIdentity& otherIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("someone else"), 2048, 3650, "8"});
    return made;
}
QString fingerprintOf(const SelfSignedIdentity& of) {
    return certificateFingerprint(QSslCertificate(of.certPem, QSsl::Pem).toDer());
}

// Bytes that differ at every offset, so a dropped, repeated or reordered piece shows.
QByteArray pattern(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 state = 0x9e3779b9u;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    return out;
}

// The server side's TLS: the test certificate and its key.
QSslConfiguration serverTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(identity().certPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(identity().keyPem, QSsl::Rsa, QSsl::Pem));
    return tls;
}

// A server that answers every connection with `answer(socket)`, written by hand.
class RawPeer {
public:
    explicit RawPeer(std::function<void(QSslSocket*)> answer) {
        m_server.setSslConfiguration(serverTls());
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this, answer] {
            auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection());
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { ++closed; });
            answer(socket);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }
    quint16 port() const { return m_server.serverPort(); }
    int closed = 0;

private:
    QSslServer m_server;
};

// Our own server with a throw-away certificate; `handle` decides each answer.
class UploadPeer {
public:
    using Handle = std::function<Task<void>(http::Request&, http::Response&)>;
    explicit UploadPeer(Handle handle, int receiveBuffer = 0)
        : m_handle(std::move(handle)) {
        QSslConfiguration tls = serverTls();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        http::ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.tls = tls;
        options.receiveBuffer = receiveBuffer;
        m_server = std::make_unique<http::Server>(options, m_handle);
        EXPECT_TRUE(m_server->start());
    }
    ~UploadPeer() { m_server->stop(true); }

    QString link(const QString& fingerprint) const {
        return QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
            .arg(m_server->serverPort())
            .arg(fingerprint, QString(64, QLatin1Char('c')));
    }

private:
    Handle m_handle;
    std::unique_ptr<http::Server> m_server;
};

struct Sent {
    qint64 last = 0;
    qint64 total = -1;
    QNetworkReply* reply = nullptr;
};

// One upload of `body` through the client's request path; `sent` follows its progress.
Task<std::unique_ptr<PeerReply>> upload(SecurePeerClient& client, QBuffer& body, std::shared_ptr<Sent> sent) {
    PeerRequestOptions options;
    options.transfer = true;
    options.upload = &body;
    options.uploadLength = body.size();
    options.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    options.started = [sent](QNetworkReply* reply) {
        sent->reply = reply;
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [sent](qint64 done, qint64 total) {
            sent->last = done;
            sent->total = total;
        });
    };
    const QUrl road = client.road();
    const QString path = QStringLiteral("/upload");
    std::unique_ptr<PeerReply> answer = co_await client.requestVia(road, path, options);
    co_return answer;
}

std::exception_ptr failureOf(Task<std::unique_ptr<PeerReply>>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(PeerDirectReply, ALargeBodyArrivesWholeAndTheAnswerReadsLikeAnyOther) {
    const QByteArray bytes = pattern(64LL * 1024 * 1024);
    QByteArray seenDigest;
    qint64 seenSize = 0;
    QByteArray seenType;
    UploadPeer peer([&](http::Request& request, http::Response& response) -> Task<void> {
        seenType = request.header("content-type");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        while (const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 5000ms)) {
            hash.addData(*piece);
            seenSize += piece->size();
        }
        seenDigest = hash.result();
        response.setHeader("X-Velk-Access", "edit");
        response.setHeader("X-Note", "first");
        co_await response.send(200, "application/json", R"({"stored":true})");
    });
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    QBuffer body;
    body.setData(bytes);
    body.open(QIODevice::ReadOnly);
    auto sent = std::make_shared<Sent>();

    const std::unique_ptr<PeerReply> answer = await(upload(client, body, sent));
    EXPECT_EQ(answer->status(), 200);
    EXPECT_EQ(answer->header("x-velk-access"), QByteArray("edit"));
    EXPECT_EQ(answer->header("x-note"), QByteArray("first"));
    EXPECT_FALSE(answer->header("x-absent"));
    const QByteArray text = await(answer->readAll());
    EXPECT_TRUE(QJsonDocument::fromJson(text).object().value("stored").toBool());
    EXPECT_EQ(seenSize, bytes.size());
    EXPECT_EQ(seenDigest, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    EXPECT_EQ(seenType, "application/octet-stream");
    EXPECT_EQ(sent->last, bytes.size());
    EXPECT_EQ(sent->total, bytes.size());
}

// Progress is what the other side took: while it stops reading, the count stays within what it
// read plus its small buffers (not this side's own), and it never steps back.
TEST(PeerDirectReply, ProgressCountsOnlyWhatTheOtherSideTookAndNeverStepsBack) {
    constexpr qint64 kRead = 2 * 1024 * 1024;
    constexpr qint64 kBuffered = 1024 * 1024; // the server's TLS and system buffers, 64 KiB asked
    const QByteArray bytes = pattern(16LL * 1024 * 1024);
    qint64 read = 0;
    bool paused = false;
    toolkit::Completer<void> resume;
    UploadPeer peer(
        [&](http::Request& request, http::Response& response) -> Task<void> {
            while (const std::optional<QByteArray> piece = co_await request.readChunk(64 * 1024, 5000ms)) {
                read += piece->size();
                if (read >= kRead && !paused) {
                    paused = true;
                    const toolkit::Completer<void> waiting = resume;
                    co_await waiting;
                }
            }
            co_await response.send(200, "application/json", "{}");
        },
        64 * 1024);
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    QBuffer body;
    body.setData(bytes);
    body.open(QIODevice::ReadOnly);
    QList<qint64> reports;
    PeerRequestOptions options;
    options.transfer = true;
    options.upload = &body;
    options.uploadLength = body.size();
    options.started = [&reports](QNetworkReply* reply) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                         [&reports](qint64 done, qint64) { reports.append(done); });
    };
    auto answer = client.requestVia(client.road(), QStringLiteral("/upload"), options);
    ASSERT_TRUE(runUntil([&] { return paused; }, 10'000));
    // Long enough for this side to fill every buffer it has.
    runUntil([] { return false; }, 500);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_LE(reports.last(), read + kBuffered);
    resume.complete();
    EXPECT_EQ(await(std::move(answer))->status(), 200);
    EXPECT_EQ(read, bytes.size());
    EXPECT_EQ(reports.last(), bytes.size());
    EXPECT_TRUE(std::is_sorted(reports.cbegin(), reports.cend()));
}

TEST(PeerDirectReply, AnotherCertificateThanThePinnedOneFailsTheHandshake) {
    bool reached = false;
    UploadPeer peer([&](http::Request&, http::Response& response) -> Task<void> {
        reached = true;
        co_await response.send(200, "application/json", "{}");
    });
    SecurePeerClient client(peer.link(fingerprintOf(otherIdentity())));
    QBuffer body;
    body.setData(pattern(1024));
    body.open(QIODevice::ReadOnly);

    const std::exception_ptr failure = failureOf(upload(client, body, std::make_shared<Sent>()));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PeerNetworkException& e) {
        EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
    } catch (...) {
        ADD_FAILURE() << "not a network failure";
    }
    EXPECT_FALSE(reached);
}

TEST(PeerDirectReply, AnEarlyRefusalIsDeliveredAndEndsTheSending) {
    UploadPeer peer([](http::Request&, http::Response& response) -> Task<void> {
        // Answers at once, without reading the body.
        co_await response.send(413, "application/json", R"({"error":"Too large"})");
    });
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    QBuffer body;
    body.setData(pattern(64LL * 1024 * 1024));
    body.open(QIODevice::ReadOnly);
    auto sent = std::make_shared<Sent>();

    const std::exception_ptr failure = failureOf(upload(client, body, sent));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 413);
        EXPECT_EQ(e.message(), QStringLiteral("Too large"));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the refusal: " << e.what();
    }
    EXPECT_LT(sent->last, body.size());
    EXPECT_LT(body.pos(), body.size());
}

// A reply to `url` made directly, trusting the test certificate, with kept connections from
// `pool` if given.
std::unique_ptr<PeerDirectReply> directReply(const QUrl& url, QIODevice* body, qint64 length,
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
    return std::make_unique<PeerDirectReply>(request, body, length, trusted, nullptr, pool);
}

std::unique_ptr<PeerDirectReply> directUpload(quint16 port, QIODevice* body, qint64 length) {
    return directReply(QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(port)), body, length);
}

TEST(PeerDirectReply, AbortMidUploadEndsOnceAsCancelled) {
    qint64 received = 0;
    auto server = std::make_unique<http::Server>(
        [] {
            http::ServerOptions options;
            options.address = QHostAddress::LocalHost;
            options.tls = serverTls();
            return options;
        }(),
        [&](http::Request& request, http::Response& response) -> Task<void> {
            while (const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 5000ms))
                received += piece->size();
            co_await response.send(200, "application/json", "{}");
        });
    ASSERT_TRUE(server->start());
    QBuffer body;
    body.setData(pattern(256LL * 1024 * 1024));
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

TEST(PeerDirectReply, AnAnswerHeadPastTheLimitIsAProtocolFailure) {
    // A server that never ends its head: the reply must give up instead of buffering forever.
    RawPeer peer([](QSslSocket* socket) {
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        while (head.size() <= PeerDirectReply::kHeadLimit)
            head += "x-filler: " + QByteArray(1000, 'a') + "\r\n";
        socket->write(head);
    });
    QBuffer body;
    body.setData(pattern(1000));
    body.open(QIODevice::ReadOnly);
    const auto reply = directUpload(peer.port(), &body, body.size());

    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, 20'000));
    EXPECT_EQ(reply->error(), QNetworkReply::ProtocolFailure);
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

TEST(PeerDirectReply, AChunkedAnswerIsDecoded) {
    const QByteArray first = pattern(70'000);
    const QByteArray second = "tail";
    UploadPeer peer([&](http::Request& request, http::Response& response) -> Task<void> {
        co_await request.readAll(1 << 20, 5000ms);
        response.setStatus(200);
        response.setHeader("Content-Type", "application/octet-stream");
        // No length: our server sends the pieces as chunks.
        co_await response.write(first);
        co_await response.write(second);
        const QByteArray nothingMore;
        co_await response.end(nothingMore);
    });
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    QBuffer body;
    body.setData(pattern(1000));
    body.open(QIODevice::ReadOnly);

    const std::unique_ptr<PeerReply> answer = await(upload(client, body, std::make_shared<Sent>()));
    EXPECT_EQ(answer->header("transfer-encoding"), QByteArray("chunked"));
    EXPECT_EQ(await(answer->readAll()), first + second);
}

} // namespace

namespace {

TEST(PeerDirectReply, AnAnswerBodyThatBreaksAfterItsStatusFailsInsteadOfReadingShort) {
    // A status arrives, then a chunk size that is no number: what was read is not the answer.
    RawPeer peer([](QSslSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nhalf\r\nzz\r\n");
    });
    QBuffer body;
    body.setData(pattern(1000));
    body.open(QIODevice::ReadOnly);
    std::unique_ptr<PeerDirectReply> reply = directUpload(peer.port(), &body, body.size());
    const std::unique_ptr<PeerReply> answer =
        await(openPeerReply(reply.release(), QDeadlineTimer(20'000), std::chrono::milliseconds(0)));
    EXPECT_EQ(answer->status(), 200);
    EXPECT_THROW(await(answer->readAll()), PeerNetworkException);
}

} // namespace

namespace {

QByteArray headFor(qint64 length) {
    return "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: " + QByteArray::number(length)
        + "\r\nconnection: close\r\n\r\n";
}

// A GET made directly, trusting the test certificate.
std::unique_ptr<PeerDirectReply> directDownload(quint16 port) {
    return directUpload(port, nullptr, 0);
}

// The long answers below are a few times what the reply's thread reads ahead (8 MiB) plus what
// the kernel's loopback buffers hold, so the thread is held back and the server is still writing
// when the test looks; no more, since a loaded machine under the sanitizers pays for every byte.
// Their time bounds are for liveness only: nothing here depends on how fast the machine is.
constexpr qint64 kLongAnswer = 32LL * 1024 * 1024;
constexpr int kLiveness = 120'000;

TEST(PeerDirectReply, ALongAnswerComesWholeFromItsOwnThreadWhichStaysALittleAhead) {
    const QByteArray bytes = pattern(kLongAnswer);
    RawPeer peer([&](QSslSocket* socket) {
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
    EXPECT_LE(reply->bytesAvailable(), http::TlsBodyReading::kAhead + 2 * 1024 * 1024);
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

TEST(PeerDirectReply, ALongAnswerCutMidwayHandsOverWhatCameAndThenFails) {
    const QByteArray bytes = pattern(6LL * 1024 * 1024);
    RawPeer peer([&](QSslSocket* socket) {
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
TEST(PeerDirectReply, ALongAnswerDroppedMidwayCutsItsConnection) {
    const QByteArray bytes = pattern(kLongAnswer);
    RawPeer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
    });
    auto reply = directDownload(peer.port());
    ASSERT_TRUE(runUntil([&] { return reply->bytesAvailable() > 2 * 1024 * 1024; }, kLiveness));
    reply.reset();
    EXPECT_TRUE(runUntil([&] { return peer.closed > 0; }, kLiveness));
}

} // namespace

namespace {

// How a hand-written server treats the connections it is given.
enum class Manner {
    keeps,        // answers every request on it
    saysClose,    // says "connection: close" but leaves it open
    sendsTooMuch, // writes bytes past each answer's length
    oneEach,      // closes it on its second request, as with a connection it already let go
};

// A hand-written server that answers each GET on a connection in turn with the number of bytes
// its query asks for ("?n=…"), and counts the connections it was given.
class KeepingPeer {
public:
    explicit KeepingPeer(Manner manner = Manner::keeps)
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
                    socket->write(pattern(size));
                    if (manner == Manner::sendsTooMuch)
                        socket->write("HTTP/1.1 200 OK\r\n");
                }
            });
        }) {}
    quint16 port() const { return m_peer.port(); }
    int connections = 0;

private:
    RawPeer m_peer;
};

QByteArray keptGet(quint16 port, DirectConnections& pool, qint64 size) {
    const auto made = directReply(QUrl(QStringLiteral("https://127.0.0.1:%1/file?n=%2").arg(port).arg(size)), nullptr,
                                  0, &pool);
    PeerDirectReply& reply = *made;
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
TEST(PeerDirectReply, GetsWithAPoolGoOneAfterAnotherOnOneConnection) {
    KeepingPeer peer;
    DirectConnections pool;
    for (const qint64 size : {100'000LL, 3LL * 1024 * 1024, 100'000LL, 5LL * 1024 * 1024}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(keptGet(peer.port(), pool, size), pattern(size));
        EXPECT_EQ(pool.idle(), 1);
    }
    EXPECT_EQ(peer.connections, 1);
}

// A connection is kept only when the next answer can start cleanly on it.
TEST(PeerDirectReply, AConnectionClosedOrOutOfStepIsNotKept) {
    for (const Manner manner : {Manner::saysClose, Manner::sendsTooMuch}) {
        for (const qint64 size : {1000LL, 2LL * 1024 * 1024}) {
            SCOPED_TRACE(testing::Message() << int(manner) << " " << size);
            KeepingPeer peer(manner);
            DirectConnections pool;
            EXPECT_EQ(keptGet(peer.port(), pool, size), pattern(size));
            runUntil([] { return false; }, 50);
            EXPECT_EQ(pool.idle(), 0);
            EXPECT_EQ(keptGet(peer.port(), pool, 1000), pattern(1000));
            EXPECT_EQ(peer.connections, 2);
        }
    }
}

// The other side let the kept connection go just as it was used again: the request goes once
// more on a new connection, and the caller sees only the answer.
TEST(PeerDirectReply, AKeptConnectionClosedOnReuseRetriesOnANewOne) {
    KeepingPeer peer(Manner::oneEach);
    DirectConnections pool;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), pattern(1000));
    ASSERT_EQ(pool.idle(), 1);
    EXPECT_EQ(keptGet(peer.port(), pool, 2LL * 1024 * 1024), pattern(2LL * 1024 * 1024));
    EXPECT_EQ(peer.connections, 2);
}

// A kept connection serves the next request until its idle time is up, and never after.
TEST(PeerDirectReply, AKeptConnectionIsUsedWithinItsIdleTimeOnly) {
    KeepingPeer peer;
    qint64 now = 1'000'000;
    DirectConnections pool([&now] { return now; });
    const qint64 idle = DirectConnections::kIdle.count();
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), pattern(1000));
    now += idle;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), pattern(1000));
    EXPECT_EQ(peer.connections, 1);
    now += idle + 1;
    EXPECT_EQ(keptGet(peer.port(), pool, 1000), pattern(1000));
    EXPECT_EQ(peer.connections, 2);
    EXPECT_EQ(pool.idle(), 1);
}

} // namespace
