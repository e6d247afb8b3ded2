#include "app/core/http/channel_reply.h"
#include "app/core/http/channel_upload.h"
#include "app/core/http/direct_reply.h"
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/upload_source.h"
#include "toolkit/completer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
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

// The server side's TLS: the test certificate and its key.
QSslConfiguration serverTls() {
    return serverTlsOf(identity());
}

// A server that answers every connection with `answer(socket)`, written by hand.
class RawPeer : public RawTlsServer {
public:
    explicit RawPeer(std::function<void(QSslSocket*)> answer)
        : RawTlsServer(serverTls(), std::move(answer)) {}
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
    bool onChannel = false; // the body went from its file through OpenSSL
};

// One upload of `body` through the client's request path; `sent` follows its progress.
Task<std::unique_ptr<PeerReply>> upload(SecurePeerClient& client, QIODevice& body, std::shared_ptr<Sent> sent) {
    PeerRequestOptions options;
    options.transfer = true;
    options.upload = &body;
    options.uploadLength = body.size();
    options.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    options.started = [sent](QNetworkReply* reply) {
        sent->reply = reply;
        sent->onChannel = qobject_cast<http::ChannelUpload*>(reply) != nullptr;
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

// Reads the body in small pieces, counting them into `read`, and once past `pauseAt` stops
// reading (`paused`) until `resume` completes.
Task<void> readPausingOnce(http::Request& request, qint64 pauseAt, qint64& read, bool& paused,
                           toolkit::Completer<void> resume) {
    while (const std::optional<QByteArray> piece = co_await request.readChunk(64 * 1024, 5000ms)) {
        read += piece->size();
        if (read >= pauseAt && !paused) {
            paused = true;
            co_await resume;
        }
    }
}

// The request failed in its handshake, as with a certificate other than the pinned one.
void expectTlsRefusal(const std::exception_ptr& failure) {
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PeerNetworkException& e) {
        EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
    } catch (...) {
        ADD_FAILURE() << "not a network failure";
    }
}

TEST(PeerDirectReply, ALargeBodyArrivesWholeAndTheAnswerReadsLikeAnyOther) {
    const QByteArray bytes = distinctBytes(64LL * 1024 * 1024);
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

// The upload tests run with a body from memory, read on the event loop, and with one from a
// file, sent from a socket thread.
class PeerDirectUpload : public ::testing::TestWithParam<UploadFrom> {};

INSTANTIATE_TEST_SUITE_P(Sources, PeerDirectUpload, ::testing::Values(UploadFrom::memory, UploadFrom::file),
                         [](const auto& info) { return std::string(uploadFromName(info.param)); });

// A refusal while the body still comes (too large at once, the disk full midway) reaches the
// client as the refusal, with its status and text, however far the body got: the connection
// must not end in a way that destroys the answer before the client reads it.
TEST_P(PeerDirectUpload, AnEarlyRefusalIsDeliveredAndEndsTheSending) {
    struct Case {
        qint64 readFirst;
        int status;
        QByteArray error;
    };
    for (const Case& refusal : {Case{0, 413, "Too large"}, Case{4LL * 1024 * 1024, 507, "Disk full"}}) {
        SCOPED_TRACE(refusal.status);
        UploadPeer peer([&](http::Request& request, http::Response& response) -> Task<void> {
            qint64 read = 0;
            while (read < refusal.readFirst) {
                const std::optional<QByteArray> piece = co_await request.readChunk(1 << 20, 5000ms);
                if (!piece)
                    break;
                read += piece->size();
            }
            co_await response.send(refusal.status, "application/json", R"({"error":")" + refusal.error + R"("})");
        });
        SecurePeerClient client(peer.link(fingerprintOf(identity())));
        UploadSource source(GetParam(), distinctBytes(64LL * 1024 * 1024));
        QIODevice& body = source.device();
        auto sent = std::make_shared<Sent>();

        const std::exception_ptr failure = failureOf(upload(client, body, sent));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const PeerRequestException& e) {
            EXPECT_EQ(e.status(), refusal.status);
            EXPECT_EQ(e.message(), QString::fromUtf8(refusal.error));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the refusal: " << e.what();
        }
        EXPECT_LT(sent->last, body.size());
        EXPECT_LT(body.pos(), body.size());
    }
}

// Progress is what the other side took: while it stops reading, the count stays within what it
// read plus its small buffers (not this side's own), and it never steps back.
TEST_P(PeerDirectUpload, ProgressCountsOnlyWhatTheOtherSideTookAndNeverStepsBack) {
    constexpr qint64 kRead = 2 * 1024 * 1024;
    constexpr qint64 kBuffered = 1024 * 1024; // the server's TLS and system buffers, 64 KiB asked
    const QByteArray bytes = distinctBytes(16LL * 1024 * 1024);
    qint64 read = 0;
    bool paused = false;
    toolkit::Completer<void> resume;
    UploadPeer peer(
        [&](http::Request& request, http::Response& response) -> Task<void> {
            co_await readPausingOnce(request, kRead, read, paused, resume);
            co_await response.send(200, "application/json", "{}");
        },
        64 * 1024);
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    UploadSource source(GetParam(), bytes);
    QIODevice& body = source.device();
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
    body.setData(distinctBytes(1024));
    body.open(QIODevice::ReadOnly);

    const std::exception_ptr failure = failureOf(upload(client, body, std::make_shared<Sent>()));
    expectTlsRefusal(failure);
    EXPECT_FALSE(reached);
}

// A bulk read (a connection of its own, as a download's lanes make them) goes on OpenSSL from the
// handshake, and holds only with the pinned certificate: with any other the request never leaves.
TEST(PeerDirectReply, ABulkReadHoldsOnlyWithThePinnedCertificate) {
    const QByteArray bytes = distinctBytes(3LL * 1024 * 1024); // long enough for its own thread
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned);
        bool reached = false;
        UploadPeer peer([&](http::Request&, http::Response& response) -> Task<void> {
            reached = true;
            co_await response.send(200, "application/octet-stream", bytes);
        });
        SecurePeerClient client(peer.link(fingerprintOf(pinned ? identity() : otherIdentity())));
        PeerRequestOptions options;
        options.transfer = true;
        options.ownConnection = true;
        options.lane = 0;
        bool onChannel = false;
        options.started = [&](QNetworkReply* reply) { onChannel = qobject_cast<http::ChannelReply*>(reply); };
        auto read = [&]() -> Task<QByteArray> {
            const std::unique_ptr<PeerReply> answer =
                co_await client.requestVia(client.road(), QStringLiteral("/file"), options);
            co_return co_await answer->readAll();
        };
        if (pinned) {
            EXPECT_EQ(await(read()), bytes);
            EXPECT_TRUE(reached);
        } else {
            try {
                await(read());
                ADD_FAILURE() << "read with another certificate";
            } catch (const PeerNetworkException& e) {
                EXPECT_EQ(e.kind(), PeerNetworkException::Kind::tls) << e.message().toStdString();
            }
            EXPECT_FALSE(reached);
        }
        EXPECT_TRUE(onChannel);
    }
}

// A file's upload goes on OpenSSL from the handshake, and holds only with the pinned certificate:
// with any other not a byte of the request leaves.
TEST(PeerDirectReply, AFileUploadHoldsOnlyWithThePinnedCertificate) {
    const QByteArray bytes = distinctBytes(3LL * 1024 * 1024);
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned);
        bool reached = false;
        QByteArray seen;
        UploadPeer peer([&](http::Request& request, http::Response& response) -> Task<void> {
            reached = true;
            seen = co_await request.readAll(8 << 20, 5000ms);
            co_await response.send(200, "application/json", "{}");
        });
        SecurePeerClient client(peer.link(fingerprintOf(pinned ? identity() : otherIdentity())));
        UploadSource source(UploadFrom::file, bytes);
        auto sent = std::make_shared<Sent>();
        const std::exception_ptr failure = failureOf(upload(client, source.device(), sent));
        EXPECT_TRUE(sent->onChannel);
        if (pinned) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(seen, bytes);
            EXPECT_EQ(sent->last, bytes.size());
            continue;
        }
        expectTlsRefusal(failure);
        EXPECT_FALSE(reached);
        EXPECT_LE(sent->last, 0);
    }
}

// A cancel while the body's thread waits for a receiver that stopped reading ends that thread
// within moments: the connection closes, and nothing more of the file goes once it reads again.
TEST(PeerDirectReply, ACancelMidBodyStopsTheSendingThreadPromptly) {
    constexpr qint64 kRead = 2 * 1024 * 1024;
    const QByteArray bytes = distinctBytes(64LL * 1024 * 1024);
    qint64 read = 0;
    bool paused = false;
    bool ended = false;
    toolkit::Completer<void> resume;
    UploadPeer peer(
        [&](http::Request& request, http::Response& response) -> Task<void> {
            try {
                co_await readPausingOnce(request, kRead, read, paused, resume);
            } catch (...) {
            }
            ended = true;
            co_await response.send(200, "application/json", "{}");
        },
        64 * 1024);
    SecurePeerClient client(peer.link(fingerprintOf(identity())));
    UploadSource source(UploadFrom::file, bytes);
    auto sent = std::make_shared<Sent>();
    auto answer = upload(client, source.device(), sent);
    ASSERT_TRUE(runUntil([&] { return paused; }, 10'000));
    // Long enough for the sending thread to fill every buffer and wait on the connection.
    runUntil([] { return false; }, 300);
    ASSERT_TRUE(sent->onChannel);
    sent->reply->abort();
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    resume.complete();
    ASSERT_TRUE(runUntil([&] { return ended; }, 5'000));
    EXPECT_LT(sinceCancel.elapsed(), 1'500);
    // What the buffers on both sides held when the thread stopped, never the rest of the file.
    EXPECT_LT(read, kRead + 16LL * 1024 * 1024);
    EXPECT_TRUE(failureOf(std::move(answer)));
}

// An upload made directly, trusting the test certificate, as the client makes it.
std::unique_ptr<http::DirectReply> directUpload(quint16 port, QIODevice* body, qint64 length) {
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(port)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    const QString pinned = fingerprintOf(identity());
    const auto trusted = [pinned](const QUrl&, const QSslCertificate& presented) {
        return certificateFingerprint(presented.toDer()) == pinned;
    };
    return std::make_unique<http::DirectReply>(request, body, length, trusted);
}

TEST(PeerDirectReply, AChunkedAnswerIsDecoded) {
    const QByteArray first = distinctBytes(70'000);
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
    body.setData(distinctBytes(1000));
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
    body.setData(distinctBytes(1000));
    body.open(QIODevice::ReadOnly);
    std::unique_ptr<http::DirectReply> reply = directUpload(peer.port(), &body, body.size());
    const std::unique_ptr<PeerReply> answer =
        await(openPeerReply(reply.release(), QDeadlineTimer(20'000), std::chrono::milliseconds(0)));
    EXPECT_EQ(answer->status(), 200);
    EXPECT_THROW(await(answer->readAll()), PeerNetworkException);
}

} // namespace
