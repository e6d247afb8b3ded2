/*
 * Moves file bytes through lanes, extra ports that the other device names in a ticket. An upload
 * fetches a ticket, cuts the file into pieces and starts one detached task per port, while a main
 * request carrying the ticket runs beside them and brings the final answer. These tasks share one
 * run object: lanes take pieces from the front of its queue and put failed ones back, and they
 * wake the waiting coordinator as they end. For a download, the caller fetches a ticket and then
 * opens single byte ranges with it.
 */
#include "app/services/peer/client/peer_lanes.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "toolkit/completer.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace parvolan {

namespace {

const QString kPeerLanesTag = QStringLiteral("lanes");
const QString kTurboTag = QStringLiteral("turbo");
const QString kNoLanes = QStringLiteral("No lanes");
const QString kQuiet = QStringLiteral("The lane went quiet");
const QString kLate = QStringLiteral("The other device did not answer in time");
constexpr int kLaneFailureLimit = 3;
// A request whose own deadline never matters: its watchers end it.
constexpr std::chrono::hours kNoDeadline{24 * 7};

struct Ticket {
    QString ticket;
    QList<int> ports;
    // Empty when the answer names no size or one with a fraction. Uploads do not look at it, but
    // downLaneTicket() refuses a ticket without it.
    std::optional<qint64> size;
};

// A lane ticket answer, checked: a string ticket and a non-empty list of valid ports.
std::optional<Ticket> readTicket(const QJsonObject& answer) {
    const QJsonValue ticket = answer.value(QStringLiteral("ticket"));
    const QJsonValue ports = answer.value(QStringLiteral("ports"));
    if (!ticket.isString() || !ports.isArray() || ports.toArray().isEmpty())
        return std::nullopt;
    Ticket out;
    out.ticket = ticket.toString();
    for (const QJsonValue& port : ports.toArray()) {
        // One bad port refuses the whole ticket: 8080.5 fails because its whole part, 8080,
        // differs from it, and 0 or 70000 lie outside the range.
        const double number = port.toDouble(-1);
        if (!port.isDouble() || number != double(int(number)) || number < 1 || number > 65535)
            return std::nullopt;
        out.ports.append(int(number));
    }
    const QJsonValue size = answer.value(QStringLiteral("size"));
    if (size.isDouble() && size.toDouble() == double(qint64(size.toDouble())))
        out.size = qint64(size.toDouble());
    return out;
}

QString laneMegabytes(qint64 bytes) {
    return QString::number(bytes / (1 << 20));
}

// One upload through lanes: the pieces still to send, what moved, and the main request.
struct UpRun {
    std::shared_ptr<SecurePeerClient> client;
    QUrl laneRoad;
    QString ticket;
    QString file;
    LaneOptions options;
    std::function<void(qint64)> progress;
    std::function<bool()> stopped;
    std::deque<std::pair<qint64, qint64>> pieces; // [start, end)
    qint64 offset = 0;
    qint64 delivered = 0;       // bytes of finished pieces
    QHash<int, qint64> moving;  // lane → bytes of its piece in flight
    bool finished = false;
    int running = 0;
    // Set after success and failure alike; mainFailure tells the two apart.
    bool mainDone = false;
    std::exception_ptr mainFailure;
    std::unique_ptr<PeerReply> mainAnswer;
    // Qt clears this pointer when the reply is deleted, so a late abort finds null instead of a
    // dead object.
    QPointer<QNetworkReply> mainReply;
    toolkit::Completer<void> wake;

    bool halted() const { return client->closed() || (stopped && stopped()); }
    bool quit() const { return finished || halted(); }
    void poke() { wake.complete(); }
    // Counts from the start of the file, so a resumed upload reports its place in the whole. With
    // offset 100, 50 bytes delivered and two lanes at 10 and 5, it reports 165. The figure falls
    // back when a piece fails, as its bytes leave `moving`.
    void report() {
        qint64 at = offset + delivered;
        for (const qint64 bytes : std::as_const(moving))
            at += bytes;
        if (progress)
            progress(at);
    }
};
using UpPtr = std::shared_ptr<UpRun>;

// Waits until `done` holds, looking again whenever something moved or the ticker fired.
Task<void> waitUntil(UpPtr run, std::function<bool()> done) {
    while (!done()) {
        // The test, the new completer and the wait follow each other without a pause, so a poke
        // cannot slip in between and be missed. The run has no lock, so its users must stay on one
        // thread.
        run->wake = toolkit::Completer<void>();
        const toolkit::Completer<void> woke = run->wake;
        co_await woke;
    }
}

Task<void> mainRequest(UpPtr run, QUrl road, QString path, PeerRequestOptions request) {
    try {
        run->mainAnswer = co_await run->client->requestVia(road, path, request);
    } catch (...) {
        // Nobody awaits this detached task, so its failure is kept in the run for sendFileLanes()
        // to sort out.
        run->mainFailure = std::current_exception();
    }
    run->mainDone = true;
    run->poke();
}

// One lane: PUTs pieces to its port while there are any.
Task<void> upLane(UpPtr run, int lane, int port) {
    int failures = 0;
    while (!run->quit() && !run->pieces.empty()) {
        const std::pair<qint64, qint64> piece = run->pieces.front();
        // Taken off the queue before the wait, so that no other lane sends the same piece
        // meanwhile.
        run->pieces.pop_front();
        const std::function<void(qint64)> moved = [run, lane](qint64 bytes) {
            // The count is the running total of this piece, not an increase, so it replaces the
            // lane's earlier figure.
            run->moving.insert(lane, bytes);
            run->report();
        };
        const std::function<bool()> quit = [run] { return run->quit(); };
        int status = 0;
        try {
            status = co_await putRange(run->client, run->laneRoad, port, run->ticket, run->file, piece.first,
                                       piece.second, moved, quit, run->options);
        } catch (...) {
            LoggingService::info(QStringLiteral("Lane %1 lost a piece: %2")
                                     .arg(port)
                                     .arg(LogError(std::current_exception()).text),
                                 kPeerLanesTag);
        }
        // Must go before `delivered` grows, or the next report would count this piece twice.
        run->moving.remove(lane);
        if (status == 200) {
            run->delivered += piece.second - piece.first;
            failures = 0;
            run->report();
            continue;
        }
        // Covers refused pieces, thrown errors and a stop alike; in the last two cases the status
        // is still 0. At the front, the piece is the next one that a lane takes.
        run->pieces.push_front(piece);
        run->report();
        // A 425 means "not yet": it does not count as a failure, so the lane may wait this way as
        // often as needed while the run goes on.
        if (status == 425) {
            co_await QCoro::sleepFor(run->options.notYetPause);
            continue;
        }
        // A 410 ends the lane at once, other failures on the third without a delivered piece in
        // between. Its piece is already back in the queue for the other lanes.
        if (status == 410 || ++failures >= kLaneFailureLimit)
            break;
        co_await QCoro::sleepFor(run->options.failurePause);
    }
}

Task<void> upLaneThenCount(UpPtr run, int lane, int port) {
    try {
        co_await upLane(run, lane, port);
    } catch (...) {
        LoggingService::warning(QStringLiteral("A lane ended: ") + LogError(std::current_exception()).text,
                                kPeerLanesTag);
    }
    // Reached however the lane ended; without it the coordinator could wait for a lane that is
    // long gone.
    --run->running;
    run->poke();
}

// The ticket of an upload; any failure but a lost session is the lanes' own, and the file goes
// in one request.
Task<Ticket> upTicket(std::shared_ptr<SecurePeerClient> client, LaneOptions options) {
    std::optional<Ticket> ticket;
    QString failure;
    try {
        const QJsonObject answer =
            co_await client->post(QStringLiteral("/lane-ticket"), QJsonObject(), options.ticketLimit);
        ticket = readTicket(answer);
        if (!ticket)
            failure = kNoLanes;
    } catch (const PeerAccessException&) {
        throw;
    } catch (...) {
        failure = LogError(std::current_exception()).text;
    }
    if (!ticket) {
        LoggingService::info(QStringLiteral("No upload lanes: ") + failure, kPeerLanesTag);
        // No byte of this upload has gone out yet, hence false; true marks a failure after which
        // the receiver may hold part of the file.
        throw LanesFailed(failure, false);
    }
    co_return *ticket;
}

} // namespace

// The cable road carries its own lanes. For any other road they go over the direct road, and
// without one there are no lanes.
std::optional<QUrl> laneVia(const SecurePeerClient& client, const QUrl& road) {
    if (client.cableRoad() && *client.cableRoad() == road)
        return road;
    return client.directRoad();
}

bool upLanesFit(const SecurePeerClient& client, const QUrl& road, qint64 bytes, const LaneOptions& options) {
    const QSet<QString>& features = client.peerFeatures();
    return bytes >= options.smallest && features.contains(QStringLiteral("roads")) &&
           features.contains(QStringLiteral("uplanes")) && laneVia(client, road).has_value();
}

// Sends the bytes from `offset` up to `size`, which is an end position and not a count, and
// returns the main request's answer. LanesFailed reports that the lanes gave out; a stop or a
// closed client during the transfer throws `stopFailure` instead.
Task<std::unique_ptr<PeerReply>> sendFileLanes(std::shared_ptr<SecurePeerClient> client, QUrl road, QString path,
                                               QUrlQuery query, QString file, qint64 offset, qint64 size,
                                               std::function<void(qint64)> progress, std::function<bool()> stopped,
                                               QString stopFailure, std::optional<QByteArray> contentType,
                                               std::optional<std::chrono::milliseconds> answerLimit,
                                               LaneOptions options) {
    const Ticket ticket = co_await upTicket(client, options);
    client->addLanePorts(ticket.ports);
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    const std::optional<QUrl> laneRoad = laneVia(*client, road);
    if (!laneRoad)
        throw LanesFailed(QStringLiteral("No road for lanes"), false);

    auto run = std::make_shared<UpRun>();
    run->client = client;
    run->laneRoad = *laneRoad;
    run->ticket = ticket.ticket;
    run->file = file;
    run->options = options;
    run->progress = std::move(progress);
    run->stopped = std::move(stopped);
    run->offset = offset;
    // With offset 0, size 10 and pieces of 4, the queue holds [0, 4), [4, 8) and [8, 10). When
    // nothing is left to send, the lanes end at once and only the main answer is awaited. The
    // piece size must be above zero, or the loop would not end.
    for (qint64 start = offset; start < size; start += options.piece)
        run->pieces.emplace_back(start, std::min(start + options.piece, size));

    const QString name = QFileInfo(file).fileName();
    const bool beside = *laneRoad == client->directRoad() && road == client->cableRoad();
    LoggingService::info(
        QStringLiteral("%1: %2 MB in %3 lanes%4")
            .arg(name, laneMegabytes(size - offset))
            .arg(ticket.ports.size())
            .arg(beside ? QStringLiteral(" over the network of their own, beside the cable") : QString()),
        kPeerLanesTag);
    QElapsedTimer watch;
    watch.start();

    PeerRequestOptions request;
    request.query = query;
    request.query.addQueryItem(QStringLiteral("lanes"), ticket.ticket);
    request.verb = QByteArrayLiteral("POST");
    request.transfer = true;
    request.timeout = kNoDeadline;
    if (contentType)
        request.headers.append({QByteArrayLiteral("content-type"), *contentType});
    request.started = [run](QNetworkReply* reply) { run->mainReply = reply; };
    startDetached(mainRequest(run, road, path, request), kPeerLanesTag);

    QObject guard;
    QTimer ticker;
    // A stop or an expired limit wakes nobody by itself; this regular poke makes the waits below
    // look again.
    QObject::connect(&ticker, &QTimer::timeout, &guard, [run] { run->poke(); });
    ticker.start(options.stopCheck);

    std::exception_ptr failure;
    try {
        for (int lane = 0; lane < ticket.ports.size(); ++lane) {
            // Raised before the lane starts, since a lane that finds an empty queue may count
            // itself out at once.
            ++run->running;
            startDetached(upLaneThenCount(run, lane, ticket.ports.at(lane)), kPeerLanesTag);
        }
        // The main request's end also ends this wait, because its outcome decides the upload
        // whatever the lanes are still doing.
        const std::function<bool()> lanesDone = [run] { return run->running == 0 || run->mainDone || run->halted(); };
        co_await waitUntil(run, lanesDone);
        // Tested before the main outcome, so a stopped upload reports the stop and not a network
        // error that came with it.
        if (run->halted())
            throw FileSystemException(stopFailure);
        if (!run->mainDone) {
            // Pieces can remain even when some lanes had no failure: a lane leaves once the queue
            // is empty, and another may put its piece back afterwards.
            if (!run->pieces.empty()) {
                LoggingService::info(QStringLiteral("%1: lanes ended with %2 ranges left, on in one piece")
                                         .arg(name)
                                         .arg(run->pieces.size()),
                                     kPeerLanesTag);
                throw LanesFailed(QStringLiteral("The lanes ended early"), true);
            }
            // The answer limit runs from the end of the lanes, not from the start of the upload;
            // -1 stands for no limit.
            QElapsedTimer waited;
            waited.start();
            const qint64 limit = answerLimit ? answerLimit->count() : -1;
            const std::function<bool()> answered = [run, &waited, limit] {
                return run->mainDone || run->halted() || (limit >= 0 && waited.hasExpired(limit));
            };
            co_await waitUntil(run, answered);
            if (run->halted())
                throw FileSystemException(stopFailure);
            if (!run->mainDone)
                throw FileSystemException(kLate);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tells lanes that still run to quit. They see it in their loop and through putRange()'s
    // ticker, and their shared pointers keep the run alive until they are done.
    run->finished = true;
    ticker.stop();
    if (failure) {
        // The abort is queued, so it runs from the event loop and not inside this coroutine, and
        // it lapses if the reply is deleted first.
        if (run->mainReply && !run->mainDone)
            QMetaObject::invokeMethod(run->mainReply, &QNetworkReply::abort, Qt::QueuedConnection);
        std::rethrow_exception(failure);
    }
    if (run->mainFailure) {
        try {
            std::rethrow_exception(run->mainFailure);
        } catch (const PeerRequestException& e) {
            // Only a 409 is turned into LanesFailed; other refusals reach the caller unchanged.
            if (e.status() != 409)
                throw;
            // The receiver lost the lanes; unless it says so, it holds part of the file.
            throw LanesFailed(e.message(), e.reason() != PeerRequestException::Reason::lanesGone);
        } catch (...) {
            LoggingService::info(
                QStringLiteral("%1: no answer: %2").arg(name, LogError(std::current_exception()).text),
                kPeerLanesTag);
            throw;
        }
    }
    const double seconds = double(watch.nsecsElapsed()) / 1e9;
    const double rate = seconds > 0 ? double(size - offset) / double(1 << 20) / seconds : 0;
    LoggingService::info(QStringLiteral("%1: %2 MB in %3 s = %4 MB/s")
                             .arg(name, laneMegabytes(size - offset), QString::number(seconds, 'f', 1),
                                  QString::number(rate, 'f', 1)),
                         kPeerLanesTag);
    // The answer is a member of the run, not a local, so it needs the explicit move.
    co_return std::move(run->mainAnswer);
}

namespace {

// How a lane PUT is watched: the quit test, no progress for too long, no answer in time.
struct PutWatch {
    QPointer<QNetworkReply> reply;
    qint64 sent = 0;
    QElapsedTimer still;
    bool bodyDone = false;
    QElapsedTimer answering;
    // Tells a deliberate end from a real failure once the request returns. The first reason stays,
    // and later calls of end() change nothing.
    enum class Cut { none, quit, quiet, late } cut = Cut::none;

    void end(Cut why) {
        if (cut != Cut::none)
            return;
        cut = why;
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

} // namespace

// Sends the bytes [start, end) as one PUT and returns the HTTP status, for refusals too; 0 means
// that `quit` ended it. Silence, a late answer and network errors are thrown.
Task<int> putRange(std::shared_ptr<SecurePeerClient> client, QUrl laneRoad, int port, QString ticket, QString file,
                   qint64 start, qint64 end, std::function<void(qint64)> moved, std::function<bool()> quit,
                   LaneOptions options) {
    auto source = std::make_unique<QFile>(file);
    if (!source->open(QIODevice::ReadOnly) || !source->seek(start))
        throw FileSystemException(QStringLiteral("Could not read the file"), file);
    QUrl road = laneRoad;
    road.setPort(port);
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("t"), ticket);
    request.query.addQueryItem(QStringLiteral("at"), QString::number(start));
    request.bearer = false;
    request.verb = QByteArrayLiteral("PUT");
    request.transfer = true;
    request.timeout = kNoDeadline;
    request.upload = source.get();
    request.uploadLength = end - start;

    auto watch = std::make_shared<PutWatch>();
    watch->still.start();
    // Connections made with this context end with the coroutine, so a reply that outlives it
    // cannot report progress any more.
    QObject guard;
    // The callback reaches the file through this local pointer, so it must run while the coroutine
    // still exists, and once only: release() leaves the pointer empty.
    std::unique_ptr<QFile>* const owner = &source;
    request.started = [watch, moved, owner, &guard](QNetworkReply* reply) {
        // The network layer may read the file until the reply is gone, also after an abort.
        owner->release()->setParent(reply);
        watch->reply = reply;
        QObject::connect(reply, &QNetworkReply::uploadProgress, &guard, [watch, moved](qint64 sent, qint64 total) {
            if (watch->cut != PutWatch::Cut::none)
                return;
            // Only growth restarts the quiet clock; a repeated figure does not pass for progress.
            if (sent > watch->sent) {
                watch->sent = sent;
                watch->still.restart();
                if (moved)
                    moved(sent);
            }
            // From here the quiet limit no longer applies and the answer limit takes over, as no
            // more progress can come once the body is out.
            if (sent == total && !watch->bodyDone) {
                watch->bodyDone = true;
                watch->answering.start();
            }
        });
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &guard, [watch, quit, options] {
        if (quit && quit())
            watch->end(PutWatch::Cut::quit);
        else if (!watch->bodyDone && watch->still.hasExpired(options.quiet.count()))
            watch->end(PutWatch::Cut::quiet);
        else if (watch->bodyDone && watch->answering.hasExpired(options.pieceAnswer.count()))
            watch->end(PutWatch::Cut::late);
    });
    ticker.start(options.stopCheck);

    int status = 0;
    std::exception_ptr failure;
    try {
        const std::unique_ptr<PeerReply> answer = co_await client->requestVia(road, QStringLiteral("/lane"), request);
        status = answer->status();
        // A failure while reading the body still counts: it is thrown below although the status is
        // already known.
        const QByteArray drained = co_await answer->readAll();
        Q_UNUSED(drained);
    } catch (const PeerRequestException& e) {
        status = e.status(); // its body was read already
    } catch (...) {
        failure = std::current_exception();
    }
    // The cut is looked at first, because the abort itself shows up as a failure that would hide
    // the reason. A status that still arrived after a cut is passed over as well.
    switch (watch->cut) {
    case PutWatch::Cut::quit:
        co_return 0;
    case PutWatch::Cut::quiet:
        throw PeerNetworkException(PeerNetworkException::Kind::socket, kQuiet);
    case PutWatch::Cut::late:
        throw PeerNetworkException(PeerNetworkException::Kind::timeout, kLate);
    case PutWatch::Cut::none:
        break;
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return status;
}

// No failure of the ticket request gets out of here, not even a lost session: the reason goes to
// the log and the caller gets no lanes.
Task<std::optional<DownLanes>> downLaneTicket(std::shared_ptr<SecurePeerClient> client, QString remotePath,
                                              QString stripeId, qint64 size, LaneOptions options) {
    if (!client->peerFeatures().contains(QStringLiteral("downlanes")))
        co_return std::nullopt;
    const QString name = QFileInfo(remotePath).fileName();
    const QJsonObject body{{QStringLiteral("path"), remotePath}, {QStringLiteral("stripe"), stripeId}};
    std::optional<Ticket> ticket;
    QString failure;
    try {
        const QJsonObject answer = co_await client->post(QStringLiteral("/lane-ticket"), body, options.ticketLimit);
        ticket = readTicket(answer);
        // A size other than the expected one means that the ranges would not match the file being
        // fetched, so the ticket is dropped.
        if (!ticket || ticket->size != size) {
            ticket.reset();
            failure = kNoLanes;
        }
    } catch (...) {
        failure = LogError(std::current_exception()).text;
    }
    if (!ticket) {
        LoggingService::info(QStringLiteral("%1: no lanes there: %2").arg(name, failure), kTurboTag);
        co_return std::nullopt;
    }
    client->addLanePorts(ticket->ports);
    LoggingService::info(QStringLiteral("%1: its %2 lanes send what goes over Wi-Fi").arg(name).arg(ticket->ports.size()),
                         kTurboTag);
    co_return DownLanes{ticket->ticket, ticket->ports};
}

Task<std::unique_ptr<PeerReply>> openLane(std::shared_ptr<SecurePeerClient> client, QUrl road, DownLanes lanes,
                                          int number, qint64 from, qint64 to, LaneOptions options) {
    QUrl laneRoad = road;
    // Lane numbers wrap round the ports: with four ports, lane 5 uses the one at index 1. The list
    // must not be empty, which readTicket() ensures.
    laneRoad.setPort(lanes.ports.at(number % int(lanes.ports.size())));
    // Both ends are included, so 0 to 9 asks for 10 bytes.
    const qint64 count = to - from + 1;
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("t"), lanes.ticket);
    request.query.addQueryItem(QStringLiteral("at"), QString::number(from));
    request.query.addQueryItem(QStringLiteral("n"), QString::number(count));
    request.bearer = false;
    request.transfer = true;
    // Each lane reads on a thread of its own and keeps its connection for its next piece, as its
    // ranged reads do.
    request.lane = number;
    request.ownConnection = true;
    request.timeout = options.laneAnswer;
    int status = 0;
    try {
        std::unique_ptr<PeerReply> answer = co_await client->requestVia(laneRoad, QStringLiteral("/lane"), request);
        const std::optional<QByteArray> length = answer->header(QByteArrayLiteral("content-length"));
        // The body is left for the caller to read. An answer with a missing or different length
        // would not fill the range, so it is refused even with a good status.
        if (length && length->toLongLong() == count)
            co_return answer;
        status = answer->status();
    } catch (const PeerRequestException& e) {
        status = e.status(); // its body was read already
    }
    // These two statuses mean that the lanes are gone; any other outcome that gets here counts as
    // a sender that stopped. Network errors are not caught above and reach the caller as they are.
    if (status == 404 || status == 410)
        throw LanesGone();
    throw PeerStoppedSending();
}

} // namespace parvolan
