#include "app/core/http/channel_reply.h"
#include "app/core/http/direct_connections.h"
#include "app/core/http/direct_reply.h"
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/upload_source.h"

#include <QBuffer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTimer>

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

// Trusts the test certificate only.
DirectReply::CertificateCheck pinnedCheck() {
    const QString pinned = fingerprintOf(identity());
    return [pinned](const QUrl&, const QSslCertificate& presented) {
        return certificateFingerprint(presented.toDer()) == pinned;
    };
}

// A reply to `url` made directly, trusting the test certificate, with kept connections from
// `pool` if given.
std::unique_ptr<DirectReply> directReply(const QUrl& url, QIODevice* body, qint64 length,
                                             DirectConnections* pool = nullptr) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return std::make_unique<DirectReply>(request, body, length, pinnedCheck(), nullptr, pool);
}

std::unique_ptr<DirectReply> directUpload(quint16 port, QIODevice* body, qint64 length) {
    return directReply(QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(port)), body, length);
}

// Time bounds of the tests here are for liveness only: nothing depends on how fast the machine is.
constexpr int kLiveness = 120'000;

// Each upload test runs with a body from memory, read on the event loop, and with one from a
// file, sent from a socket thread.
class HttpDirectUpload : public ::testing::TestWithParam<UploadFrom> {};

INSTANTIATE_TEST_SUITE_P(Sources, HttpDirectUpload, ::testing::Values(UploadFrom::memory, UploadFrom::file),
                         [](const auto& info) { return std::string(uploadFromName(info.param)); });

// Cut while the body is under way, also while a socket thread writes it: the reply ends once, and
// the connection is cut at once, not left to the server's own patience.
TEST_P(HttpDirectUpload, AbortMidUploadEndsOnceAsCancelled) {
    qint64 received = 0;
    bool serverDone = false;
    auto server = std::make_unique<Server>(
        [] {
            ServerOptions options;
            options.address = QHostAddress::LocalHost;
            options.tls = serverTls();
            return options;
        }(),
        [&](Request& request, Response& response) -> Task<void> {
            try {
                while (const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 120'000ms))
                    received += piece->size();
            } catch (...) {
                serverDone = true;
                throw;
            }
            serverDone = true;
            co_await response.send(200, "application/json", "{}");
        });
    ASSERT_TRUE(server->start());
    UploadSource source(GetParam(), distinctBytes(256LL * 1024 * 1024));
    QIODevice& body = source.device();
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
    EXPECT_TRUE(runUntil([&] { return serverDone; }, 60'000));
    server->stop(true);
}

// A file body from the middle of its file (a resumed send) arrives whole from its socket thread;
// progress steps forward to the whole, and the file reads as far as the body went, as callers
// that watch its position expect.
TEST(HttpDirectReply, AFileBodyFromItsMiddleGoesWholeFromItsThread) {
    const QByteArray bytes = distinctBytes(24LL * 1024 * 1024 + 5);
    constexpr qint64 kFrom = 3LL * 1024 * 1024 + 17;
    QByteArray seen;
    Server server(
        [] {
            ServerOptions options;
            options.address = QHostAddress::LocalHost;
            options.tls = serverTls();
            return options;
        }(),
        [&](Request& request, Response& response) -> Task<void> {
            while (const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 20'000ms))
                seen += *piece;
            co_await response.send(200, "application/json", "{}");
        });
    ASSERT_TRUE(server.start());
    UploadSource source(UploadFrom::file, bytes);
    QIODevice& body = source.device();
    ASSERT_TRUE(body.seek(kFrom));
    const auto reply = directUpload(server.serverPort(), &body, bytes.size() - kFrom);
    QList<qint64> reports;
    QList<qint64> positions;
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), [&](qint64 done, qint64) {
        reports.append(done);
        positions.append(body.pos());
    });

    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, kLiveness));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(seen == bytes.mid(kFrom)) << "the body differs, " << seen.size() << " bytes";
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), bytes.size() - kFrom);
    EXPECT_TRUE(std::is_sorted(reports.cbegin(), reports.cend()));
    EXPECT_GT(reports.size(), 2);
    // Looked at while under way, the file's position was past the start and never before the
    // bytes counted as sent.
    for (qsizetype i = 0; i < reports.size(); ++i)
        EXPECT_GE(positions[i], kFrom + reports[i]);
    EXPECT_EQ(body.pos(), bytes.size());
    server.stop(true);
}

// Takes an upload's bytes until it holds `pauseAt` of them, then nothing more until `goOn`: the
// sender is held back mid-body by the network, its socket thread still writing. Qt reads no further
// from the system than its small buffer, so the pause reaches the sender.
class PausingPeer {
public:
    explicit PausingPeer(qint64 pauseAt, bool cut = false)
        : m_server([this, pauseAt, cut](QSslSocket* socket) {
            socket->setReadBufferSize(256 * 1024);
            auto* pace = new QTimer(socket);
            QObject::connect(pace, &QTimer::timeout, socket, [this, socket, pauseAt, cut] {
                if (received >= pauseAt && !goOn)
                    return;
                received += socket->readAll().size();
                if (cut && received >= pauseAt)
                    socket->abort();
            });
            pace->start(1);
        }) {}
    quint16 port() const { return m_server.port(); }
    int closed() const { return m_server.closed; }
    qint64 received = 0;
    bool goOn = false;

private:
    RawServer m_server;
};

constexpr qint64 kPauseAt = 4LL * 1024 * 1024;

// The other side cuts the connection while a socket thread writes the body, or the reply is
// dropped then: the reply fails once (nothing reaches a dropped one), and a dropped reply's
// connection is cut from its thread.
TEST(HttpDirectReply, AnUploadCutByThePeerOrDroppedMidwayEndsItsConnection) {
    for (const bool peerCuts : {true, false}) {
        SCOPED_TRACE(peerCuts ? "the peer cuts" : "the reply is dropped");
        PausingPeer peer(kPauseAt, peerCuts);
        UploadSource source(UploadFrom::file, distinctBytes(64LL * 1024 * 1024));
        auto reply = directUpload(peer.port(), &source.device(), source.size());
        int finished = 0;
        QObject::connect(reply.get(), &QNetworkReply::finished, [&] { ++finished; });
        if (peerCuts) {
            ASSERT_TRUE(runUntil([&] { return finished > 0; }, kLiveness));
            drainEvents();
            EXPECT_EQ(finished, 1);
            EXPECT_NE(reply->error(), QNetworkReply::NoError);
        } else {
            ASSERT_TRUE(runUntil([&] { return peer.received >= kPauseAt; }, kLiveness));
            reply.reset();
            peer.goOn = true;
            EXPECT_TRUE(runUntil([&] { return peer.closed() > 0; }, kLiveness));
            EXPECT_EQ(finished, 0);
        }
        EXPECT_LT(peer.received, source.size());
    }
}

// An answer that comes while a socket thread writes the body (a refusal mid-upload) ends the
// sending there and is read like any other: the rest of the body is not sent.
TEST(HttpDirectReply, AnAnswerWhileTheThreadSendsIsReadAndEndsTheBody) {
    const QByteArray refusal = R"({"error":"Too large"})";
    qint64 received = 0;
    RawServer peer([&](QSslSocket* socket) {
        QObject::connect(socket, &QIODevice::readyRead, socket, [&, socket] {
            const bool before = received < kPauseAt;
            // Keeps reading what still comes, as a server that refused does until the client goes.
            received += socket->readAll().size();
            if (before && received >= kPauseAt)
                socket->write("HTTP/1.1 413 Payload Too Large\r\ncontent-type: application/json\r\ncontent-length: " +
                              QByteArray::number(refusal.size()) + "\r\nconnection: close\r\n\r\n" + refusal);
        });
    });
    UploadSource source(UploadFrom::file, distinctBytes(256LL * 1024 * 1024));
    const auto reply = directUpload(peer.port(), &source.device(), source.size());
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, kLiveness));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 413);
    EXPECT_EQ(reply->readAll(), refusal);
    EXPECT_TRUE(runUntil([&] { return peer.closed > 0; }, kLiveness));
    EXPECT_LT(received, source.size());
}

// The file under a body closes while a socket thread reads it: its number could soon name
// another file, so the sending ends before the close, and the reply fails.
TEST(HttpDirectReply, AFileClosedUnderAnUploadEndsIt) {
    PausingPeer peer(kPauseAt);
    UploadSource source(UploadFrom::file, distinctBytes(64LL * 1024 * 1024));
    const auto reply = directUpload(peer.port(), &source.device(), source.size());
    ASSERT_TRUE(runUntil([&] { return peer.received >= kPauseAt; }, kLiveness));
    source.device().close();
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::UnknownNetworkError);
    peer.goOn = true;
    EXPECT_TRUE(runUntil([&] { return peer.closed() > 0; }, kLiveness));
    EXPECT_LT(peer.received, source.size());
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

// A GET goes on Qt's TLS or on OpenSSL's own: both must read an answer the same way.
enum class Engine { qt, openssl };

// A GET to `url` made directly, trusting the test certificate.
std::unique_ptr<LandingReply> directGet(Engine engine, const QUrl& url, DirectConnections* pool = nullptr) {
    if (engine == Engine::qt)
        return directReply(url, nullptr, 0, pool);
    return std::make_unique<ChannelReply>(QNetworkRequest(url), pinnedCheck(), nullptr, pool);
}

std::unique_ptr<LandingReply> directDownload(Engine engine, quint16 port) {
    return directGet(engine, QUrl(QStringLiteral("https://127.0.0.1:%1/file").arg(port)));
}

// Reads `reply` until it finished and holds nothing more: all it handed over.
QByteArray readToEnd(QNetworkReply& reply, int ms) {
    QByteArray got;
    const bool ended = runUntil(
        [&] {
            got += reply.readAll();
            return reply.isFinished() && reply.bytesAvailable() == 0;
        },
        ms);
    EXPECT_TRUE(ended);
    return got;
}

class HttpDirectGet : public ::testing::TestWithParam<Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, HttpDirectGet, ::testing::Values(Engine::qt, Engine::openssl),
                         [](const auto& info) { return info.param == Engine::qt ? "qt" : "openssl"; });

// The long answers below are a few times what the reply's thread reads ahead (8 MiB) plus what
// the kernel's loopback buffers hold, so the thread is held back and the server is still writing
// when the test looks; no more, since a loaded machine under the sanitizers pays for every byte.
constexpr qint64 kLongAnswer = 32LL * 1024 * 1024;

TEST_P(HttpDirectGet, ALongAnswerComesWholeFromItsOwnThreadWhichStaysALittleAhead) {
    const QByteArray bytes = distinctBytes(kLongAnswer);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
        socket->disconnectFromHost();
    });
    const auto reply = directDownload(GetParam(), peer.port());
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

TEST_P(HttpDirectGet, ALongAnswerCutMidwayHandsOverWhatCameAndThenFails) {
    const QByteArray bytes = distinctBytes(6LL * 1024 * 1024);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size() * 2));
        socket->write(bytes);
        socket->disconnectFromHost();
    });
    const auto reply = directDownload(GetParam(), peer.port());
    const QByteArray got = readToEnd(*reply, kLiveness);
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(got, bytes);
}

// Dropped while its thread reads: the connection is cut there, and nothing comes back to the
// reply that is gone (the sanitizer build would see it).
TEST_P(HttpDirectGet, ALongAnswerDroppedMidwayCutsItsConnection) {
    const QByteArray bytes = distinctBytes(kLongAnswer);
    RawServer peer([&](QSslSocket* socket) {
        socket->write(headFor(bytes.size()));
        socket->write(bytes);
    });
    auto reply = directDownload(GetParam(), peer.port());
    ASSERT_TRUE(runUntil([&] { return reply->bytesAvailable() > 2 * 1024 * 1024; }, kLiveness));
    reply.reset();
    EXPECT_TRUE(runUntil([&] { return peer.closed > 0; }, kLiveness));
}

// Answers read on the event loop end as they should on either engine: decoded or whole, or as
// the failure they are.
TEST_P(HttpDirectGet, ShortAnswersEndForWhatTheyAre) {
    QByteArray endlessHead = "HTTP/1.1 200 OK\r\n";
    while (endlessHead.size() <= LandingReply::kHeadLimit)
        endlessHead += "x-filler: " + QByteArray(1000, 'a') + "\r\n";
    struct Case {
        const char* name;
        QByteArray answer; // written, then the connection closed
        QNetworkReply::NetworkError error;
        QByteArray body; // of a failed answer, the most it may hand over
    };
    const Case cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nhalf\r\n5;x=y\r\n tail\r\n0\r\n\r\n",
         QNetworkReply::NoError, "half tail"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", QNetworkReply::NoError, "to the end"},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", QNetworkReply::NoError, ""},
        {"bad chunk", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nhalf\r\nzz\r\n",
         QNetworkReply::ProtocolFailure, "half"},
        {"short body", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nfive!", QNetworkReply::RemoteHostClosedError, "five!"},
        {"endless head", endlessHead, QNetworkReply::ProtocolFailure, ""},
        {"not HTTP", "SSH-2.0-hello\r\n\r\n", QNetworkReply::ProtocolFailure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer peer([&](QSslSocket* socket) {
            socket->write(c.answer);
            socket->disconnectFromHost();
        });
        const auto reply = directDownload(GetParam(), peer.port());
        const QByteArray got = readToEnd(*reply, 20'000);
        EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
        // A failed answer may have handed over some of what came before its fault, never more.
        if (c.error == QNetworkReply::NoError)
            EXPECT_EQ(got, c.body);
        else
            EXPECT_TRUE(c.body.startsWith(got)) << got.toStdString();
    }
}

// Nobody listens: the reply fails as refused, once.
TEST_P(HttpDirectGet, ARefusedConnectionFailsAsRefused) {
    quint16 port = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
    }
    const auto reply = directDownload(GetParam(), port);
    int finished = 0;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { ++finished; });
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, 20'000));
    runUntil([] { return false; }, 50);
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError) << reply->errorString().toStdString();
    EXPECT_EQ(finished, 1);
}

// Asked to land its body in a file after some of it was handed over and read, the reply hands
// over the rest of what came before, then writes every later byte at its place: the bytes read
// and the bytes on disk together are the body, each once, and a failed write names its error.
TEST_P(HttpDirectGet, ALongAnswerLandsInAFileAfterTheBytesHandedOverBeforeIt) {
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
        const auto reply = directDownload(GetParam(), peer.port());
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
        QObject::connect(reply.get(), &LandingReply::landed, [&](qint64 n) { landedSignals += n; });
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

QByteArray keptGet(Engine engine, quint16 port, DirectConnections& pool, qint64 size) {
    const auto made = directGet(engine, QUrl(QStringLiteral("https://127.0.0.1:%1/file?n=%2").arg(port).arg(size)), &pool);
    LandingReply& reply = *made;
    const QByteArray got = readToEnd(reply, 30'000);
    EXPECT_EQ(reply.error(), QNetworkReply::NoError) << reply.errorString().toStdString();
    return got;
}

// Short answers are read on the event loop and long ones on a socket thread: both hand their
// connection back, and the next request goes on it.
TEST_P(HttpDirectGet, GetsWithAPoolGoOneAfterAnotherOnOneConnection) {
    KeepingServer peer;
    DirectConnections pool;
    for (const qint64 size : {100'000LL, 3LL * 1024 * 1024, 100'000LL, 5LL * 1024 * 1024}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, size), distinctBytes(size));
        EXPECT_EQ(pool.idle(), 1);
    }
    EXPECT_EQ(peer.connections, 1);
}

// A connection is kept only when the next answer can start cleanly on it.
TEST_P(HttpDirectGet, AConnectionClosedOrOutOfStepIsNotKept) {
    for (const Manner manner : {Manner::saysClose, Manner::sendsTooMuch}) {
        for (const qint64 size : {1000LL, 2LL * 1024 * 1024}) {
            SCOPED_TRACE(testing::Message() << int(manner) << " " << size);
            KeepingServer peer(manner);
            DirectConnections pool;
            EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, size), distinctBytes(size));
            runUntil([] { return false; }, 50);
            EXPECT_EQ(pool.idle(), 0);
            EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 1000), distinctBytes(1000));
            EXPECT_EQ(peer.connections, 2);
        }
    }
}

// The other side let the kept connection go just as it was used again: the request goes once
// more on a new connection, and the caller sees only the answer.
TEST_P(HttpDirectGet, AKeptConnectionClosedOnReuseRetriesOnANewOne) {
    KeepingServer peer(Manner::oneEach);
    DirectConnections pool;
    EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 1000), distinctBytes(1000));
    ASSERT_EQ(pool.idle(), 1);
    EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 2LL * 1024 * 1024), distinctBytes(2LL * 1024 * 1024));
    EXPECT_EQ(peer.connections, 2);
}

// A kept connection serves the next request until its idle time is up, and never after.
TEST_P(HttpDirectGet, AKeptConnectionIsUsedWithinItsIdleTimeOnly) {
    KeepingServer peer;
    qint64 now = 1'000'000;
    DirectConnections pool([&now] { return now; });
    const qint64 idle = DirectConnections::kIdle.count();
    EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 1000), distinctBytes(1000));
    now += idle;
    EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 1000), distinctBytes(1000));
    EXPECT_EQ(peer.connections, 1);
    now += idle + 1;
    EXPECT_EQ(keptGet(GetParam(), peer.port(), pool, 1000), distinctBytes(1000));
    EXPECT_EQ(peer.connections, 2);
    EXPECT_EQ(pool.idle(), 1);
}

} // namespace
