/*
 * Asks another device for its file index, search results, folder metrics, thumbnails and byte
 * ranges of files. Index, thumbnail and range calls are bound to everything but their road and
 * given to the client's onRoad, which supplies it; search and metrics go through the client's json
 * call. The bytes of a range climb through three layers: BodyPieces waits on the network reply,
 * Slice cuts the answer down to the wanted bytes, and GoingOn counts what was delivered and opens
 * the rest again after a break. That count is what lets a range continue without a gap or a
 * repeat. The caller pulls the pieces one by one through the closures of the reply, which share
 * one GoingOn.
 */
#include "app/services/peer/client/remote_reads.h"

#include "app/services/peer/client/remote_answers.h"

#include "app/core/async/worker.h"
#include "app/core/http/http_range.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "toolkit/completer.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <array>

namespace parvolan {

namespace {

const QString kRemoteReadsTag = QStringLiteral("RemoteReads");
// Limits one wait for news, not the whole transfer: the timer is made anew for each wait, so a
// slow body may take far longer as long as something keeps arriving.
constexpr std::chrono::milliseconds kSilence{30'000};

// --- Answers read as they arrive -------------------------------------------------------------

// The body of one answer, a piece at a time. Holds the answer, so dropping it aborts the rest.
class BodyPieces {
public:
    explicit BodyPieces(std::unique_ptr<PeerReply> answer)
        : m_answer(std::move(answer)) {}

    // The next bytes, or none once the body ended whole. Throws when the road broke or the
    // device stayed silent too long.
    static Task<std::optional<QByteArray>> next(std::shared_ptr<BodyPieces> self) {
        // The reply may be destroyed while this coroutine is suspended; the QPointer then turns
        // null and the loop reports a failed connection instead of touching a dead object.
        const QPointer<QNetworkReply> reply = self->m_answer->reply();
        for (;;) {
            if (!reply)
                throw PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("Connection failed"));
            // Buffered bytes come before the check for the end, so what arrived ahead of a finish
            // or a failure is still handed out, and the error shows on a later call.
            if (reply->bytesAvailable() > 0)
                co_return reply->readAll();
            if (reply->isFinished()) {
                if (reply->error() != QNetworkReply::NoError)
                    throw PeerNetworkException(PeerNetworkException::Kind::socket, reply->errorString());
                co_return std::nullopt;
            }
            const bool moved = co_await news(reply);
            if (!moved)
                throw PeerNetworkException(PeerNetworkException::Kind::timeout,
                                           QStringLiteral("The other device stopped sending"));
        }
    }

    // What the reply took from the device and was not read yet.
    qint64 held() const {
        const QNetworkReply* reply = m_answer->reply();
        return reply ? reply->bytesAvailable() : 0;
    }
    // Aborting makes the reply emit finished, so a read suspended in news() wakes at once rather
    // than waiting out the silence limit.
    void abort() {
        if (QNetworkReply* reply = m_answer->reply())
            reply->abort();
    }

private:
    // Waits for bytes or the end; false when neither came in time.
    static Task<bool> news(QPointer<QNetworkReply> reply) {
        toolkit::Completer<bool> done;
        // The context object of the connections: it lives in this coroutine's frame, so they are
        // cut when the wait ends and a later signal does not reach a finished wait.
        QObject guard;
        QObject::connect(reply, &QNetworkReply::readyRead, &guard, [done]() mutable { done.complete(true); });
        QObject::connect(reply, &QNetworkReply::finished, &guard, [done]() mutable { done.complete(true); });
        // Destruction counts as news too: next() then looks again, finds its pointer null and
        // throws.
        QObject::connect(reply, &QObject::destroyed, &guard, [done]() mutable { done.complete(true); });
        QTimer silence;
        silence.setSingleShot(true);
        QObject::connect(&silence, &QTimer::timeout, &guard, [done]() mutable { done.complete(false); });
        silence.start(kSilence);
        const bool moved = co_await done;
        co_return moved;
    }

    std::unique_ptr<PeerReply> m_answer;
};

// --- One call on one road ----------------------------------------------------------------------

Task<QList<RemoteEntry>> indexVia(std::shared_ptr<SecurePeerClient> client, QUrl road) {
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("path"), QStringLiteral("/"));
    std::unique_ptr<PeerReply> answer = co_await client->requestVia(road, QStringLiteral("/index"), request);
    const QByteArray text = co_await answer->readAll();
    // The text is captured by value because the parsing runs in a worker, which keeps a large
    // index from holding up the calling thread.
    auto parsing = [text] { return remoteIndexOf(text); };
    QList<RemoteEntry> entries = co_await inWorker(std::move(parsing));
    co_return entries;
}

Task<std::optional<QByteArray>> thumbnailVia(std::shared_ptr<SecurePeerClient> client, QString path, QUrl road) {
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("path"), path);
    std::unique_ptr<PeerReply> answer = co_await client->requestVia(road, QStringLiteral("/thumbnail"), request);
    // A length announced above the limit saves reading the body. A missing or unreadable length
    // passes here (toLongLong gives 0 for the latter), and the running size below decides instead.
    const std::optional<QByteArray> length = answer->header(QByteArrayLiteral("content-length"));
    if (length && length->toLongLong() > kRemoteThumbnailLimit)
        co_return std::nullopt;
    auto body = std::make_shared<BodyPieces>(std::move(answer));
    QByteArray picture;
    for (;;) {
        const std::optional<QByteArray> piece = co_await BodyPieces::next(body);
        if (!piece)
            break;
        picture += *piece;
        // The answer is cut off as soon as it shows to be too large.
        if (picture.size() > kRemoteThumbnailLimit)
            co_return std::nullopt;
    }
    // An empty body counts as no picture, so the caller does not get zero bytes to decode.
    if (picture.isEmpty())
        co_return std::nullopt;
    co_return picture;
}

// One answer's share of a range: the first `skip` bytes of its body dropped, then exactly
// `count` bytes; it lets go of the answer after its last byte.
class Slice {
public:
    Slice(std::unique_ptr<PeerReply> answer, qint64 skip, qint64 count)
        : m_body(std::make_shared<BodyPieces>(std::move(answer)))
        , m_skip(skip)
        , m_left(count) {}

    // The next bytes, or none after the last one; throws PeerStoppedSending when the body ends
    // early, and the road's failure when it breaks.
    static Task<std::optional<QByteArray>> next(std::shared_ptr<Slice> self) {
        // With skip 100, count 50 and two pieces of 80 bytes, the first piece is dropped whole and
        // leaves a skip of 20. The second loses its first 20 bytes and is cut from 60 to 50, which
        // ends the slice.
        while (self->m_left > 0) {
            // A copy of the pointer keeps the body alive across the wait.
            const std::shared_ptr<BodyPieces> body = self->m_body;
            std::optional<QByteArray> piece = co_await BodyPieces::next(body);
            if (!piece)
                throw PeerStoppedSending();
            if (self->m_skip > 0) {
                const qint64 dropped = std::min(self->m_skip, qint64(piece->size()));
                piece->remove(0, dropped);
                self->m_skip -= dropped;
            }
            // A piece that lay wholly inside the skipped part is not returned, so the reader does
            // not get empty pieces.
            if (piece->isEmpty())
                continue;
            if (piece->size() > self->m_left)
                piece->truncate(self->m_left);
            self->m_left -= piece->size();
            // Whatever the device sends past the range is not read.
            if (self->m_left == 0)
                self->m_body.reset();
            co_return piece;
        }
        co_return std::nullopt;
    }

    qint64 held() const { return m_body ? m_body->held() : 0; }
    void abort() {
        if (m_body)
            m_body->abort();
    }

private:
    std::shared_ptr<BodyPieces> m_body;
    qint64 m_skip = 0;
    qint64 m_left = 0;
};

// An open range together with where it came from. first and last are both inclusive offsets in the
// file, so the length is last - first + 1. The road and generation are what GoingOn later shows
// the client to learn whether the roads have moved on.
struct OpenedRange {
    std::shared_ptr<Slice> slice;
    qint64 first = 0;
    qint64 last = -1;
    qint64 total = 0;
    QUrl road;
    int generation = 0;
};

// Opens one range on one road and settles what will really be delivered, which may be less than
// was asked for. Handles both a partial answer and a device that sends the file from its start.
Task<OpenedRange> rangeVia(std::shared_ptr<SecurePeerClient> client, QString path, qint64 first,
                           std::optional<qint64> last, QUrl road) {
    // Noted before the request, so that a road change while it runs counts as one.
    const int generation = client->roadGeneration();
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("path"), path);
    request.query.addQueryItem(QStringLiteral("preview"), QStringLiteral("1"));
    // From 100 to 199 this gives "bytes=100-199"; without a last byte it gives "bytes=100-",
    // meaning up to the end of the file.
    const QByteArray wanted = "bytes=" + QByteArray::number(first) + '-' + (last ? QByteArray::number(*last) : "");
    request.headers.append({QByteArrayLiteral("range"), wanted});
    request.partial = true;
    request.transfer = true;
    // A large range may take hours at its reader's pace, so the request gets a long limit; a
    // device that goes quiet while a read waits is caught by kSilence.
    request.timeout = std::chrono::hours(24);
    // Bounds what Qt buffers for a slow reader: once the window is full it stops taking bytes from
    // the network, so memory does not grow with the size of the file.
    request.started = [](QNetworkReply* reply) { reply->setReadBufferSize(kRemoteRangeWindow); };
    std::unique_ptr<PeerReply> answer = co_await client->requestVia(road, QStringLiteral("/file"), request);
    OpenedRange opened;
    opened.road = road;
    opened.generation = generation;
    qint64 skip = 0;
    if (answer->status() == 206) {
        const std::optional<http::ContentRange> range =
            http::parseContentRange(answer->header(QByteArrayLiteral("content-range")));
        // The start must match exactly, since the bytes are later counted from it; a shifted
        // answer would put them at wrong offsets. An earlier last byte is accepted, and the total
        // must lie beyond it.
        if (!range || range->first != first || range->last < range->first || range->total <= range->last)
            throw PeerFormatException(QStringLiteral("The other device sent another range"));
        opened.first = range->first;
        // More than was asked for is not passed on.
        opened.last = last ? std::min(*last, range->last) : range->last;
        opened.total = range->total;
    } else {
        // The device sent the whole file: the range is cut out of it.
        const std::optional<QByteArray> length = answer->header(QByteArrayLiteral("content-length"));
        // Without a readable length neither the end of the range nor the total can be worked out,
        // so that case is refused like a start at or past the end of the file.
        bool known = false;
        const qint64 total = length ? length->toLongLong(&known) : 0;
        if (!known || total <= first)
            throw PeerRequestException(416, QStringLiteral("Range not satisfiable"));
        opened.first = first;
        // For bytes 100 to 1999 of a 1000-byte file the last byte becomes 999; 100 bytes are
        // skipped and 900 delivered.
        opened.last = last ? std::min(*last, total - 1) : total - 1;
        opened.total = total;
        skip = first;
    }
    opened.slice = std::make_shared<Slice>(std::move(answer), skip, opened.last - opened.first + 1);
    co_return opened;
}

// A range that goes on on the device's next road when the one it came over breaks midway, until
// it is stopped or its client closes.
class GoingOn {
public:
    // m_next is initialised from m_opened, which works because m_opened is declared before it;
    // keep that order. The client is held weakly, so a range that someone keeps does not by itself
    // keep the client alive.
    GoingOn(std::weak_ptr<SecurePeerClient> client, QString path, OpenedRange opened)
        : m_client(std::move(client))
        , m_path(std::move(path))
        , m_opened(std::move(opened))
        , m_next(m_opened.first) {}

    // Stops the read when the client closes: a device forgotten or gone takes its reads along,
    // whoever still holds them.
    static void watch(const std::shared_ptr<GoingOn>& self, SecurePeerClient& client) {
        // The object owns its connection's context, so the connection goes away with it. The
        // handler captures a weak pointer, since a strong one would keep the range alive for as
        // long as the connection exists.
        self->m_watch = std::make_unique<QObject>();
        const std::weak_ptr<GoingOn> weak = self;
        QObject::connect(&client, &SecurePeerClient::closing, self->m_watch.get(), [weak] {
            if (const std::shared_ptr<GoingOn> going = weak.lock())
                going->stop();
        });
    }

    // Sets the flag before aborting, so that a read woken by the abort finds it and reports an
    // ended session instead of trying the next road.
    void stop() {
        m_stopped = true;
        if (m_opened.slice)
            m_opened.slice->abort();
    }
    qint64 held() const { return m_opened.slice ? m_opened.slice->held() : 0; }

    // Each round either returns a piece, ends, throws, or replaces the broken answer and tries
    // again. After a successful reopening a further break is judged by the new road and
    // generation, so one call can move on more than once.
    static Task<std::optional<QByteArray>> next(std::shared_ptr<GoingOn> self) {
        for (;;) {
            self->throwWhenStopped();
            if (self->m_next > self->m_opened.last)
                co_return std::nullopt;
            // The failure is carried out of the handler because co_await is not allowed inside a
            // catch block, and reopening the range has to wait.
            std::exception_ptr failure;
            try {
                const std::shared_ptr<Slice> slice = self->m_opened.slice;
                const std::optional<QByteArray> piece = co_await Slice::next(slice);
                self->throwWhenStopped();
                // Counts just the bytes handed to the caller. If 400 bytes of the range 0 to 999
                // were delivered before the break, the next request asks for 400 to 999.
                if (piece)
                    self->m_next += piece->size();
                co_return piece;
            } catch (...) {
                failure = std::current_exception();
            }
            // A stopped read broke on purpose: there is nothing to go on with.
            self->throwWhenStopped();
            const std::shared_ptr<SecurePeerClient> client = self->m_client.lock();
            // Going on takes a living client, a failure that a new request can mend, and the
            // client's word that the roads moved on since this range was opened. Otherwise the
            // caller gets the original failure.
            if (!client || !cut(failure) || !client->rerouted(self->m_opened.generation, self->m_opened.road))
                std::rethrow_exception(failure);
            LoggingService::info(QStringLiteral("A range of %1 goes on from byte %2 on the next road: %3")
                                     .arg(self->m_path)
                                     .arg(self->m_next)
                                     .arg(LogError(failure).text),
                                 kRemoteReadsTag);
            const qint64 total = self->m_opened.total;
            std::function<Task<OpenedRange>(QUrl)> call =
                std::bind_front(&rangeVia, client, self->m_path, self->m_next, self->m_opened.last);
            // This runs outside the try block, so a failure to reopen goes straight to the caller.
            OpenedRange rest = co_await client->onRoad<OpenedRange>(std::move(call));
            // A different total means the remaining bytes belong to another state of the file and
            // must not be joined to those already delivered.
            if (rest.total != total)
                throw FileSystemException(QStringLiteral("The file changed on the other device"));
            // Replacing the opened range also lets go of the old slice and its broken answer.
            self->m_opened = std::move(rest);
        }
    }

private:
    void throwWhenStopped() {
        // Also asks the client directly, which covers a client that closed before watch()
        // connected to its signal. A client that is already gone does not count as a stop here;
        // the bytes of the current answer may still be read.
        const std::shared_ptr<SecurePeerClient> client = m_client.lock();
        if (!m_stopped && client && client->closed())
            stop();
        if (m_stopped)
            throw PeerAccessException(PeerAccessException::Reason::ended);
    }

    // A broken road, or a body that ended before its bytes: the rest may come another way.
    static bool cut(const std::exception_ptr& failure) {
        if (isRoadFailure(failure))
            return true;
        // An exception_ptr can be examined only by throwing it again. Failures of other types,
        // such as a malformed range header, give false and reach the caller unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const PeerStoppedSending&) {
            return true;
        } catch (...) {
        }
        return false;
    }

    std::weak_ptr<SecurePeerClient> m_client;
    QString m_path;
    OpenedRange m_opened;
    qint64 m_next = 0;
    bool m_stopped = false;
    std::unique_ptr<QObject> m_watch; // the connection to the client's closing, gone with this
};

} // namespace

Task<QList<RemoteEntry>> remoteIndex(std::shared_ptr<SecurePeerClient> client) {
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    // The bound call holds the client strongly, so it stays alive while the request runs.
    std::function<Task<QList<RemoteEntry>>(QUrl)> call = std::bind_front(&indexVia, client);
    QList<RemoteEntry> entries = co_await client->onRoad<QList<RemoteEntry>>(std::move(call));
    co_return entries;
}

Task<RemoteSearchResults> remoteSearch(std::shared_ptr<SecurePeerClient> client, QString query) {
    // A blank query, or a device that does not list the "search" feature, gives empty results
    // without a request. The trimmed text serves just for this check; the query is sent as typed.
    if (query.trimmed().isEmpty() || !client->peerFeatures().contains(QStringLiteral("search")))
        co_return RemoteSearchResults{};
    QUrlQuery ask;
    ask.addQueryItem(QStringLiteral("q"), query);
    const QJsonObject answer = co_await client->json(QStringLiteral("/search"), std::nullopt, ask);
    co_return searchResultsOf(answer);
}

// Failures of the request or of reading its answer are not caught here and reach the caller,
// unlike those of remoteThumbnail.
Task<RemoteFolderMetrics> remoteFolderMetrics(std::shared_ptr<SecurePeerClient> client, QString path) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    const QJsonObject answer = co_await client->json(QStringLiteral("/folder-metrics"), std::nullopt, query);
    co_return remoteFolderMetricsOf(answer);
}

// A picture is optional, so a closed client, a failed request and an oversized or empty body all
// come back as no picture. The caller cannot tell them apart; exceptions leave a debug line in the
// log.
Task<std::optional<QByteArray>> remoteThumbnail(std::shared_ptr<SecurePeerClient> client, QString path) {
    try {
        if (client->closed())
            co_return std::nullopt;
        std::function<Task<std::optional<QByteArray>>(QUrl)> call = std::bind_front(&thumbnailVia, client, path);
        std::optional<QByteArray> picture = co_await client->onRoad<std::optional<QByteArray>>(std::move(call));
        co_return picture;
    } catch (...) {
        LoggingService::debug(QStringLiteral("No picture from the other device: ") +
                                  LogError(std::current_exception()).text,
                              kRemoteReadsTag);
    }
    co_return std::nullopt;
}

Task<RemoteRangeReply> openRemoteRange(std::shared_ptr<SecurePeerClient> client, QString path, qint64 first,
                                       std::optional<qint64> last) {
    // Checked before a request is made. Both ends are inclusive, so 0 to 0 is a valid range of one
    // byte, while 5 to 4 throws.
    if (first < 0 || (last && *last < first))
        throw std::out_of_range(QStringLiteral("Invalid byte range %1-%2")
                                    .arg(first)
                                    .arg(last ? QString::number(*last) : QString())
                                    .toStdString());
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    std::function<Task<OpenedRange>(QUrl)> call = std::bind_front(&rangeVia, client, path, first, last);
    OpenedRange opened = co_await client->onRoad<OpenedRange>(std::move(call));
    RemoteRangeReply reply;
    // The bounds must be copied before opened is moved into GoingOn below. They are the settled
    // ones, so last may be smaller than the caller asked for.
    reply.first = opened.first;
    reply.last = opened.last;
    reply.total = opened.total;
    auto going = std::make_shared<GoingOn>(client, path, std::move(opened));
    GoingOn::watch(going, *client);
    // The three closures share ownership of the range: it lives until the last of them and a
    // running read are gone, and then its answer is dropped.
    reply.next = std::bind_front(&GoingOn::next, going);
    reply.held = [going] { return going->held(); };
    reply.stop = [going] { going->stop(); };
    co_return reply;
}

} // namespace parvolan
