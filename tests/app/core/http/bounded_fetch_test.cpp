/*
 * Runs fetches against a real server on the loopback address and checks how each one ends: with an
 * answer or with one stated failure. The server replies with canned bytes chosen by path, which
 * lets a test declare a length it never sends or redirect in a circle. Time is not waited for: the
 * fetch gets its timers from the test, which fires a deadline by hand at the chosen stage. A last
 * test drops a stream while a read on it is still waiting.
 */
#include "app/core/http/bounded_fetch.h"

#include "tests/support/test_env.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parvolan::http {
namespace {

using std::chrono::milliseconds;
using test::await;

// A server that answers each request by its path with raw bytes, and keeps the connection open
// after them, as a server that stalls or sends more than it declared.
class AnswersByPath {
public:
    explicit AnswersByPath(QHash<QByteArray, QByteArray> answers) : m_answers(std::move(answers)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    // The port was left to the system when listening started, so addresses can only be built once
    // the server exists.
    QUrl url(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)));
    }
    int requests() const { return m_requests; }

private:
    void answer(QTcpSocket* socket) {
        // Bytes are collected for each socket, since a request may arrive in pieces.
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        // A blank line ends a request. The loop takes each complete one and leaves an unfinished
        // rest for the next readyRead. Only the head is cut off, so requests must have no body.
        for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
            const QList<QByteArray> line = pending.left(pending.indexOf("\r\n")).split(' ');
            pending.remove(0, end + 4);
            // Each hop of a redirect is a request of its own and is counted separately.
            ++m_requests;
            // The second word of the request line is the path: "GET /small HTTP/1.1" looks up
            // "/small". An unknown path gets a 404.
            socket->write(m_answers.value(line.value(1), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        }
    }

    QHash<QByteArray, QByteArray> m_answers;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QTcpServer m_server;
    // Has to stay declared after m_server. A pending socket is a child of its server, so the
    // server would delete it too if it were destroyed first; in this order the sockets go first
    // and leave their parent.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    int m_requests = 0;
};

// The deadlines a fetch set, fired by the test when it says the time has passed.
struct FetchAlarms {
    // Holds one slot for each timer, in the order they were made. A slot is shared with its timer,
    // so the test can still look into it when the timer is gone.
    std::vector<std::shared_ptr<std::function<void()>>> set;

    // The returned factory points back to this object, which must therefore outlive the limits
    // that carry it.
    DeadlineTimers timers() {
        return [this] {
            struct Timer final : DeadlineTimer {
                std::shared_ptr<std::function<void()>> fire = std::make_shared<std::function<void()>>();
                // Empties the shared slot, so a slot that still holds a function belongs to a
                // timer that is still alive.
                ~Timer() override { *fire = nullptr; }
                // The duration is ignored: the alarm goes off only when the test calls it.
                void start(milliseconds, std::function<void()> alarm) override { *fire = std::move(alarm); }
            };
            auto timer = std::make_unique<Timer>();
            // The slot is listed when the timer is made, before start fills it, so being in the
            // list does not yet mean being armed.
            set.push_back(timer->fire);
            return timer;
        };
    }
};

constexpr qint64 kLimit = 256 * 1024;

// The declared length and the body are independent, so an answer can promise 100 bytes and stop
// after 10.
QByteArray withLength(qint64 declared, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(declared) + "\r\n\r\n" + body;
}

// Declares no total length, so a reader learns the size only as the pieces arrive. A body of
// 262144 bytes becomes four pieces of 60000 (ea60 in hex) and one of 22144 (5680), followed by the
// empty piece that ends it.
QByteArray chunked(const QByteArray& body) {
    QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 60'000) {
        const QByteArray piece = body.mid(at, 60'000);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

QByteArray redirectTo(const QByteArray& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Every limit holds while the answer comes in: the body limit as it is read, the deadlines of the
// head and the body, the redirect count and the caller's rule for every address.
TEST(BoundedFetchTest, EveryLimitHoldsWhileTheAnswerComesIn) {
    const QByteArray full(qsizetype(kLimit), 'x');
    AnswersByPath server({
        {"/small", withLength(5, "hello")},
        {"/exactly", chunked(full)},
        {"/over-mid-body", chunked(QByteArray(qsizetype(8 * kLimit), 'y'))},
        {"/declares-over", withLength(200'000'000, "<root>")},
        {"/stalls-in-body", withLength(100, "0123456789")},
        {"/loop", redirectTo("/loop")},
        {"/to-small", redirectTo("/small")},
        {"/to-elsewhere", redirectTo("http://192.0.2.1/small")},
        {"/to-other-scheme", redirectTo("ftp://127.0.0.1/small")},
    });
    // Passes only plain http to this server's host, so a redirect to another host or scheme has to
    // be refused at the hop, even though the first address was allowed.
    const auto onlyThisServer = [](const QUrl& url) {
        return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
    };
    // The stage at which the test lets a deadline pass; none leaves every alarm unfired.
    enum class Alarm { none, head, body };
    struct Case {
        const char* name;
        QUrl url;
        int redirects = 0;
        Alarm fired = Alarm::none;
        // When this is set the fetch must throw with that reason, and status and taken are not
        // looked at.
        std::optional<FetchFailure> failure;
        int status = 200;
        qsizetype taken = 0;
    };
    const Case cases[] = {
        {"small", server.url("/small"), 0, Alarm::none, std::nullopt, 200, 5},
        {"exactly the limit, chunked", server.url("/exactly"), 0, Alarm::none, std::nullopt, 200, kLimit},
        {"limit passed mid-body", server.url("/over-mid-body"), 0, Alarm::none, FetchFailure::tooLarge},
        {"declares more than the limit", server.url("/declares-over"), 0, Alarm::none, FetchFailure::tooLarge},
        {"slow server past the head's deadline", server.url("/small"), 0, Alarm::head, FetchFailure::timedOut},
        {"slow body past the body's deadline", server.url("/stalls-in-body"), 0, Alarm::body, FetchFailure::timedOut},
        {"redirect loop", server.url("/loop"), 3, Alarm::none, FetchFailure::tooManyRedirects},
        {"allowed redirect followed", server.url("/to-small"), 3, Alarm::none, std::nullopt, 200, 5},
        {"no redirect allowed: the redirect is the answer", server.url("/to-small"), 0, Alarm::none, std::nullopt, 302, 0},
        {"redirect to a refused host", server.url("/to-elsewhere"), 3, Alarm::none, FetchFailure::refusedAddress},
        {"redirect to a refused scheme", server.url("/to-other-scheme"), 3, Alarm::none, FetchFailure::refusedAddress},
        {"refused scheme", QUrl("file:///etc/passwd"), 0, Alarm::none, FetchFailure::refusedAddress},
    };
    QNetworkAccessManager client;
    for (const Case& c : cases) {
        FetchAlarms alarms;
        FetchLimits limits;
        limits.bodyBytes = kLimit;
        limits.redirects = c.redirects;
        limits.allowed = onlyThisServer;
        limits.timers = alarms.timers();
        const int before = server.requests();
        // The task runs up to its first wait inside this call, so the head's timer exists before
        // the event loop has delivered anything.
        Task<FetchAnswer> fetching = fetchBounded(&client, {.url = c.url}, limits);
        if (c.fired == Alarm::head) {
            // Fired before the server's answer can be read: the head came too late.
            ASSERT_EQ(alarms.set.size(), 1u) << c.name;
            (*alarms.set.front())();
        } else if (c.fired == Alarm::body) {
            // The second timer appears once the head has arrived and the body is being read, so
            // its count shows that the fetch reached that stage.
            ASSERT_TRUE(test::runUntil([&] { return alarms.set.size() == 2; })) << c.name << ": the head never came";
            // Calling an empty std::function throws, so the alarm must be armed before it is
            // fired.
            ASSERT_TRUE(*alarms.set.back()) << c.name;
            (*alarms.set.back())();
        }
        try {
            const FetchAnswer answer = await(std::move(fetching));
            EXPECT_FALSE(c.failure) << c.name << ": answered " << answer.status;
            EXPECT_EQ(answer.status, c.status) << c.name;
            EXPECT_EQ(answer.body.size(), c.taken) << c.name;
        } catch (const FetchFailed& failure) {
            ASSERT_TRUE(c.failure) << c.name << ": " << failure.what();
            EXPECT_EQ(failure.reason(), *c.failure) << c.name << ": " << failure.what();
        }
        // The address itself is refused here, so not even a first request may reach the server. A
        // refused redirect differs: its first hop was asked.
        if (c.url.scheme() != QLatin1String("http"))
            EXPECT_EQ(server.requests(), before) << c.name << ": a refused address was asked";
        // Success and failure alike must destroy the timers; a slot still filled could call into a
        // fetch that has ended.
        for (const auto& fire : alarms.set)
            EXPECT_FALSE(*fire) << c.name << ": a deadline outlived its fetch";
    }
}

// The stream may be dropped while its reader waits for the next bytes: the reader ends, the
// request with it.
TEST(BoundedFetchTest, DroppingAStreamEndsItsWaitingRead) {
    AnswersByPath server({{"/stalls-in-body", withLength(100, "0123456789")}});
    QNetworkAccessManager client;
    FetchLimits limits;
    limits.body = milliseconds(0);
    limits.allowed = [](const QUrl&) { return true; };
    std::unique_ptr<BoundedStream> stream = await(BoundedStream::open(&client, {.url = server.url("/stalls-in-body")}, limits));
    ASSERT_EQ(stream->status(), 200);
    // Takes the 10 bytes that were sent. The head declared 100, so the body is not finished and
    // the following read has to wait.
    const std::optional<QByteArray> first = await(stream->next());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "0123456789");
    // The task is kept and not awaited, so the read is still pending when the stream is destroyed
    // on the next line.
    Task<std::optional<QByteArray>> waiting = stream->next();
    stream.reset();
    // The read must end by throwing, not hang, although the stream it was started on no longer
    // exists.
    EXPECT_THROW(await(std::move(waiting), 5'000), FetchFailed);
}

} // namespace
} // namespace parvolan::http
