// A request body written into a file by the thread that decrypts it: every byte at its place,
// none before the caller approved it, none claimed that is not on disk, and the connection in
// step for the next request afterwards.
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& landingIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("landing server"), 2048, 3650, "11"});
    return made;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 fileSize(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// Every body goes at this place of the file: the landing must not write from its start.
constexpr qint64 kAt = 4096;
// More than the landing reads ahead, so the body needs several approvals.
constexpr qint64 kBody = 20LL * 1024 * 1024;

// A server whose "/land" handler writes the body into `path` at kAt and answers how it ended;
// `refuseFrom` makes the approval of a file longer than that throw.
class LandingServerTest : public ::testing::TestWithParam<ServerOptions::TlsEngine> {
protected:
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Server> server;
    QList<qint64> approvals;
    qint64 landed = 0;
    bool landedPastApproval = false;
    std::optional<LandingEnd> end;
    bool refused = false;
    qint64 refuseFrom = -1;
    int openFlags = O_WRONLY | O_CREAT;

    static Task<void> approveOrRefuse(LandingServerTest* test, qint64 upTo) {
        if (test->refuseFrom >= 0 && upTo > test->refuseFrom)
            throw std::runtime_error("no room");
        test->approvals.append(upTo);
        co_return;
    }

    quint16 start() {
        path = dir.filePath(QStringLiteral("landed.bin"));
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.tls = serverTlsOf(landingIdentity());
        options.tlsEngine = GetParam();
        server = std::make_unique<Server>(options, [this](Request& request, Response& response) -> Task<void> {
            if (request.path() != QLatin1String("/land")) {
                co_await response.send(200, "text/plain", "hello " + request.path().toUtf8());
                co_return;
            }
            if (!request.canLandInFile()) {
                co_await response.send(400, "text/plain", "cannot land");
                co_return;
            }
            const int fd = ::open(QFile::encodeName(path).constData(), openFlags, 0644);
            LandingOptions landing;
            landing.approve = [this](qint64 upTo) { return approveOrRefuse(this, upTo); };
            landing.landed = [this](qint64 bytes) {
                landed += bytes;
                if (approvals.isEmpty() || kAt + landed > approvals.last())
                    landedPastApproval = true;
            };
            std::exception_ptr failure;
            try {
                end = co_await request.landInFile(fd, kAt, landing);
            } catch (...) {
                failure = std::current_exception();
            }
            ::close(fd);
            refused = bool(failure);
            co_await response.send(failure ? 507 : 200, "text/plain", end && end->complete ? "whole" : "broken");
        });
        EXPECT_TRUE(server->start());
        return server->serverPort();
    }
};

struct LandingClient {
    QSslSocket socket;
    QByteArray received;

    explicit LandingClient(quint16 port) {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(&socket, &QSslSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        runUntil([this] { return socket.isEncrypted(); }, 20'000);
    }
    bool waitFor(const QByteArray& text, int ms = 30'000) {
        return runUntil([&] { return received.contains(text); }, ms);
    }
};

QByteArray landingHead(qint64 length) {
    return "POST /land HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// Some of the body comes with the head (the parser holds it when the thread takes over), the
// rest after it, and a second request right behind the body, in the same writes.
TEST_P(LandingServerTest, TheBodyLandsAtItsPlaceAfterApprovalsAndTheNextRequestIsServed) {
    LandingClient client(start());
    ASSERT_TRUE(client.socket.isEncrypted());
    const QByteArray body = distinctBytes(kBody, 0x2545f491u);
    client.socket.write(landingHead(kBody) + body.left(100'000));
    client.socket.write(body.mid(100'000) + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");

    ASSERT_TRUE(client.waitFor("hello /after"));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->complete);
    EXPECT_EQ(end->writeError, 0);
    EXPECT_EQ(end->landed, kBody);
    EXPECT_EQ(landed, kBody);
    EXPECT_FALSE(landedPastApproval);
    EXPECT_TRUE(client.received.contains("whole"));
    ASSERT_GE(approvals.size(), 3);
    EXPECT_TRUE(std::is_sorted(approvals.cbegin(), approvals.cend()));
    EXPECT_EQ(approvals.last(), kAt + kBody);
    const QByteArray file = fileBytes(path);
    ASSERT_EQ(file.size(), kAt + kBody);
    EXPECT_EQ(file.mid(kAt), body);
}

// A stretch refused (the disk is full, say) stops the body where the approvals ended: nothing
// beyond them is written, and the refusal reaches the handler once the thread let go.
TEST_P(LandingServerTest, ARefusedStretchLeavesNoByteBeyondTheLastApproval) {
    refuseFrom = kAt + 12LL * 1024 * 1024;
    LandingClient client(start());
    ASSERT_TRUE(client.socket.isEncrypted());
    const QByteArray body = distinctBytes(kBody, 0x2545f491u);
    client.socket.write(landingHead(kBody));
    client.socket.write(body);

    ASSERT_TRUE(client.waitFor("HTTP/1.1 507"));
    EXPECT_TRUE(refused);
    ASSERT_FALSE(approvals.isEmpty());
    EXPECT_LE(approvals.last(), refuseFrom);
    EXPECT_LE(fileSize(path), approvals.last());
    EXPECT_FALSE(landedPastApproval);
    // Bytes already approved may still land after the refusal; what is on disk is the body's
    // start, and no more was counted than that.
    const QByteArray disk = fileBytes(path).mid(kAt);
    EXPECT_GE(disk.size(), landed);
    EXPECT_EQ(disk, body.left(disk.size()));
}

// A client gone mid-body, or a write the system refuses: the landing ends as broken and counts
// exactly the bytes the file holds.
TEST_P(LandingServerTest, ABrokenBodyCountsOnlyWhatIsOnDisk) {
    struct Case {
        const char* name;
        bool readOnly;
        int error;
    };
    for (const Case& c : {Case{"client gone", false, 0}, Case{"write refused", true, EBADF}}) {
        SCOPED_TRACE(c.name);
        end.reset();
        landed = 0;
        approvals.clear();
        openFlags = c.readOnly ? O_RDONLY | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC;
        LandingClient client(start());
        ASSERT_TRUE(client.socket.isEncrypted());
        const QByteArray body = distinctBytes(kBody, 0x2545f491u);
        client.socket.write(landingHead(kBody));
        client.socket.write(body.left(kBody / 2));
        if (!c.readOnly) {
            ASSERT_TRUE(runUntil([&] { return landed >= 4 * 1024 * 1024; }, 30'000));
            client.socket.abort();
        }
        ASSERT_TRUE(runUntil([&] { return end.has_value(); }, 30'000));
        EXPECT_FALSE(end->complete);
        EXPECT_EQ(end->writeError, c.error);
        EXPECT_EQ(end->landed, landed);
        if (c.readOnly) {
            EXPECT_EQ(landed, 0);
        } else {
            EXPECT_GT(landed, 0);
            EXPECT_LT(landed, kBody);
            EXPECT_EQ(fileBytes(path).mid(kAt), body.left(landed));
        }
        server->stop(true);
    }
}

// The server stopping mid-body (its program ends) ends the landing at once, though the client
// goes on sending: nothing lands in the file after the handler heard the end.
TEST_P(LandingServerTest, AServerStoppedMidBodyEndsTheLandingAndNothingLandsAfter) {
    LandingClient client(start());
    ASSERT_TRUE(client.socket.isEncrypted());
    const QByteArray body = distinctBytes(kBody, 0x2545f491u);
    client.socket.write(landingHead(kBody));
    client.socket.write(body.left(kBody / 2));
    ASSERT_TRUE(runUntil([&] { return landed >= 4 * 1024 * 1024; }, 30'000));
    server->stop(true);
    client.socket.write(body.mid(kBody / 2));
    // Far sooner than the landing's own silence limit, a minute.
    ASSERT_TRUE(runUntil([&] { return end.has_value(); }, 5'000));
    EXPECT_FALSE(end->complete);
    const qint64 atEnd = fileSize(path);
    runUntil([] { return false; }, 300);
    EXPECT_EQ(fileSize(path), atEnd);
    EXPECT_EQ(end->landed, landed);
    EXPECT_EQ(fileBytes(path).mid(kAt), body.left(landed));
}

// Either engine lends the connection to a thread for the body, and the same things hold.
INSTANTIATE_TEST_SUITE_P(Engines, LandingServerTest,
                         ::testing::Values(ServerOptions::TlsEngine::qt, ServerOptions::TlsEngine::openssl),
                         [](const auto& info) {
                             return info.param == ServerOptions::TlsEngine::qt ? std::string("qt") : std::string("openssl");
                         });

} // namespace
