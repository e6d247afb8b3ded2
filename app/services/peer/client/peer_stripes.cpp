#include "app/services/peer/client/peer_stripes.h"

#include "app/core/async/detached.h"
#include "app/core/async/holds.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/landing_reply.h"
#include "app/core/http/http_range.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "toolkit/completer.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

namespace parvolan {

namespace {

const QString kPeerStripesTag = QStringLiteral("turbo");
const QString kCancelled = QStringLiteral("Download cancelled");
const QString kChanged = QStringLiteral("The file changed on the other device");
const QString kTooMuch = QStringLiteral("The other device sent too much");
const QString kSilent = QStringLiteral("The other device stopped sending");
constexpr qsizetype kWriteAt = 1 << 20;
constexpr int kLaneFailures = 3;
constexpr int kRestAttempts = 10;

// The bytes of one ranged read still to come: `at` is the next unwritten byte, `to` the last
// byte of the piece (inclusive, as in a byte range).
struct Piece {
    qint64 at = 0;
    qint64 to = 0;
};

// A break of the connection a piece came over: the piece goes on elsewhere.
class StripeCut : public std::runtime_error {
public:
    explicit StripeCut(const QString& why)
        : std::runtime_error(why.toStdString()) {}
};

struct StripeRun {
    std::shared_ptr<SecurePeerClient> client;
    QString remotePath;
    QString stripeId;
    qint64 size = 0;
    StripeTarget target;
    StripeOptions options;
    std::deque<Piece> pieces;
    std::exception_ptr failure;
    bool finished = false;
    int running = 0;
    int nextLane = 0;
    QHash<QString, int> runningOn; // road → lanes running on it
    QElapsedTimer brokenSince;     // running while the rest waits for the device to come back
    toolkit::Completer<void> lanesEnded;
    // Writes into the file one at a time: the file system lets one writer into a file at once,
    // and lanes writing side by side only spin on its lock, a core each.
    std::unique_ptr<QThreadPool> writer;
    // The same for lanes whose socket threads write what they decrypt.
    std::shared_ptr<std::mutex> turns = std::make_shared<std::mutex>();
    // The download lanes: asked for once, by the first lane off the cable.
    bool lanesAsked = false;
    toolkit::Completer<void> lanesReady;
    std::optional<DownLanes> lanes;
};
using StripeRunPtr = std::shared_ptr<StripeRun>;

bool isCut(const std::exception_ptr& failure) {
    // A lost session (the device's program started again, say) cuts the reads too: the device's
    // next client takes the pieces up, or waiting for one ends the download.
    return holds<StripeCut>(failure) || holds<PeerNetworkException>(failure) ||
           holds<PeerAccessException>(failure) || holds<PeerStoppedSending>(failure);
}

Task<void> writePiece(StripeRunPtr run, Piece* piece, QByteArray bytes) {
    auto writing = std::bind_front(&writeAt, run->target.fd, piece->at, bytes, run->target.path);
    co_await inWorker(std::move(writing), run->writer.get());
    if (run->target.wrote)
        run->target.wrote(piece->at, bytes.size());
    piece->at += bytes.size();
    if (run->target.progress)
        run->target.progress(bytes.size());
}

enum class Arrival { bytes, ended, silent, stopped };

// Waits for the answer's next bytes or its end, looking at the stop test every `stopCheck`.
Task<Arrival> arrival(StripeRunPtr run, QPointer<QNetworkReply> reply) {
    QElapsedTimer silent;
    silent.start();
    for (;;) {
        if (!reply || reply->isFinished())
            co_return reply && reply->bytesAvailable() > 0 ? Arrival::bytes : Arrival::ended;
        if (reply->bytesAvailable() > 0)
            co_return Arrival::bytes;
        if (run->target.stopped && run->target.stopped())
            co_return Arrival::stopped;
        if (silent.hasExpired(run->options.stall.count()))
            co_return Arrival::silent;
        toolkit::Completer<void> woke;
        QObject guard;
        QObject::connect(reply, &QNetworkReply::readyRead, &guard, [woke]() mutable { woke.complete(); });
        QObject::connect(reply, &QNetworkReply::finished, &guard, [woke]() mutable { woke.complete(); });
        QObject::connect(reply, &QObject::destroyed, &guard, [woke]() mutable { woke.complete(); });
        QTimer tick;
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &guard, [woke]() mutable { woke.complete(); });
        tick.start(run->options.stopCheck);
        co_await woke;
    }
}

// Waits for bytes of a reply whose body lands in the file: those handed over before the landing
// began, more landed ones than `counted`, or its end.
Task<Arrival> landedPieceArrival(StripeRunPtr run, QPointer<http::LandingReply> reply, qint64 counted) {
    QElapsedTimer silent;
    silent.start();
    for (;;) {
        if (!reply || reply->isFinished() || reply->bytesAvailable() > 0 || reply->landedBytes() > counted)
            co_return reply && !reply->isFinished() ? Arrival::bytes : Arrival::ended;
        if (run->target.stopped && run->target.stopped())
            co_return Arrival::stopped;
        if (silent.hasExpired(run->options.stall.count()))
            co_return Arrival::silent;
        toolkit::Completer<void> woke;
        QObject guard;
        QObject::connect(reply, &QNetworkReply::readyRead, &guard, [woke]() mutable { woke.complete(); });
        QObject::connect(reply, &http::LandingReply::landed, &guard, [woke]() mutable { woke.complete(); });
        QObject::connect(reply, &QNetworkReply::finished, &guard, [woke]() mutable { woke.complete(); });
        QObject::connect(reply, &QObject::destroyed, &guard, [woke]() mutable { woke.complete(); });
        QTimer tick;
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &guard, [woke]() mutable { woke.complete(); });
        tick.start(run->options.stopCheck);
        co_await woke;
    }
}

// The body of one ranged answer while the thread that decrypts it writes it into the file at the
// piece's position. Bytes handed over before that began are written here first, in order; the
// landed bytes after them count only once those are on disk, so the piece's position (and what
// `wrote` records) never passes a byte that is not.
Task<void> takeLanded(StripeRunPtr run, QPointer<http::LandingReply> reply, Piece* piece) {
    const qint64 bodyStart = piece->at;
    qint64 counted = 0;
    QByteArray pending;
    pending.reserve(kWriteAt);
    for (;;) {
        const Arrival got = co_await landedPieceArrival(run, reply, counted);
        if (got == Arrival::stopped)
            throw FileSystemException(kCancelled);
        if (got == Arrival::silent)
            throw StripeCut(kSilent);
        while (reply && reply->bytesAvailable() > 0) {
            readAvailable(*reply, pending, kWriteAt);
            if (piece->at + pending.size() > piece->to + 1)
                throw FileSystemException(kTooMuch);
            const QByteArray borrowed = QByteArray::fromRawData(pending.constData(), pending.size());
            co_await writePiece(run, piece, borrowed);
            pending.resize(0);
        }
        if (reply && reply->landedFrom() >= 0 && reply->landedBytes() > counted) {
            const qint64 bytes = reply->landedBytes() - counted;
            if (piece->at != bodyStart + reply->landedFrom() + counted || piece->at + bytes > piece->to + 1)
                throw FileSystemException(kTooMuch);
            counted += bytes;
            if (run->target.wrote)
                run->target.wrote(piece->at, bytes);
            piece->at += bytes;
            if (run->target.progress)
                run->target.progress(bytes);
        }
        if (got == Arrival::ended && (!reply || (reply->bytesAvailable() == 0 && reply->landedBytes() == counted)))
            break;
    }
    if (reply && reply->landingError())
        throw FileSystemException(QString::fromLocal8Bit(std::strerror(reply->landingError())), run->target.path,
                                  reply->landingError());
    if (piece->at <= piece->to) {
        const bool broken = reply && reply->error() != QNetworkReply::NoError;
        throw StripeCut(broken ? reply->errorString() : kSilent);
    }
}

// Reads the body of one ranged answer into the piece, writing each MiB at the piece's position.
Task<void> take(StripeRunPtr run, QPointer<QNetworkReply> reply, Piece* piece) {
    // Read on a socket thread, the body goes into the file from there.
    const QPointer<http::LandingReply> direct = qobject_cast<http::LandingReply*>(reply.data());
    if (direct && direct->landIn(run->target.fd, piece->at, run->turns)) {
        co_await takeLanded(run, direct, piece);
        co_return;
    }
    QByteArray pending;
    pending.reserve(kWriteAt);
    for (;;) {
        const Arrival got = co_await arrival(run, reply);
        if (got == Arrival::stopped)
            throw FileSystemException(kCancelled);
        if (got == Arrival::silent)
            throw StripeCut(kSilent);
        if (got == Arrival::bytes) {
            readAvailable(*reply, pending, kWriteAt);
            if (piece->at + pending.size() > piece->to + 1)
                throw FileSystemException(kTooMuch);
        }
        const bool ended = got == Arrival::ended;
        if (pending.size() >= kWriteAt || (ended && !pending.isEmpty())) {
            // The write only borrows the bytes: a shared copy would make the buffer's next fill
            // a fresh allocation, whose new pages cost more than the copy itself.
            const QByteArray borrowed = QByteArray::fromRawData(pending.constData(), pending.size());
            co_await writePiece(run, piece, borrowed);
            pending.resize(0);
        }
        if (ended)
            break;
    }
    if (piece->at <= piece->to) {
        const bool broken = reply && reply->error() != QNetworkReply::NoError;
        throw StripeCut(broken ? reply->errorString() : kSilent);
    }
}

// One ranged read of the rest of `piece` on `road`.
Task<void> fetch(StripeRunPtr run, QUrl road, Piece* piece, int lane) {
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("path"), run->remotePath);
    request.query.addQueryItem(QStringLiteral("stripe"), run->stripeId);
    request.headers.append(
        {QByteArrayLiteral("range"), "bytes=" + QByteArray::number(piece->at) + '-' + QByteArray::number(piece->to)});
    request.partial = true;
    request.transfer = true;
    request.lane = lane;
    // Read on a socket thread, on a connection the lane keeps from piece to piece.
    request.ownConnection = true;
    const std::unique_ptr<PeerReply> answer = co_await run->client->requestVia(road, QStringLiteral("/file"), request);
    const std::optional<http::ContentRange> range =
        http::parseContentRange(answer->header(QByteArrayLiteral("content-range")));
    if (answer->status() != 206 || range != http::ContentRange{piece->at, piece->to, run->size})
        throw FileSystemException(kChanged);
    co_await take(run, answer->reply(), piece);
}

// The rest of `piece` from the other device's lane port that lane `number` uses.
Task<void> fromLane(StripeRunPtr run, QUrl road, int number, Piece* piece) {
    const std::unique_ptr<PeerReply> answer =
        co_await openLane(run->client, road, *run->lanes, number, piece->at, piece->to, run->options.lanes);
    co_await take(run, answer->reply(), piece);
}

// Whether this download has lanes off the cable; the first lane that asks fetches the ticket.
Task<bool> hasLanes(StripeRunPtr run) {
    if (!run->lanesAsked) {
        run->lanesAsked = true;
        try {
            run->lanes = co_await downLaneTicket(run->client, run->remotePath, run->stripeId, run->size,
                                                 run->options.lanes);
        } catch (...) {
            LoggingService::warning(QStringLiteral("No download lanes: ") +
                                        LogError(std::current_exception()).text,
                                    kPeerStripesTag);
        }
        run->lanesReady.complete();
    } else {
        const toolkit::Completer<void> ready = run->lanesReady;
        co_await ready;
    }
    co_return run->lanes.has_value();
}

bool isLanesGone(const std::exception_ptr& failure) {
    return holds<LanesGone>(failure);
}

// Puts the unwritten rest of a piece back in front of the others.
void giveBack(StripeRunPtr run, const Piece& piece) {
    if (piece.at <= piece.to)
        run->pieces.push_front(piece);
}

// One lane: takes pieces one after another on `road` while there are any.
Task<void> lane(StripeRunPtr run, QUrl road) {
    const int number = run->nextLane++;
    const bool cable = run->client->cableRoad() == road;
    bool useLanes = false;
    if (!cable)
        useLanes = co_await hasLanes(run);
    int failures = 0;
    while (!run->pieces.empty() && !run->failure && !run->client->closed()) {
        if (!cable)
            co_await run->client->settled();
        const int generation = run->client->roadGeneration();
        if (!stripeRoads(*run->client).contains(road))
            break;
        if (run->target.stopped && run->target.stopped()) {
            if (!run->failure)
                run->failure = std::make_exception_ptr(FileSystemException(kCancelled));
            break;
        }
        if (run->pieces.empty())
            break;
        Piece piece = run->pieces.front();
        run->pieces.pop_front();
        std::exception_ptr failure;
        try {
            if (useLanes)
                co_await fromLane(run, road, number, &piece);
            else
                co_await fetch(run, road, &piece, number);
            failures = 0;
            run->brokenSince.invalidate();
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        giveBack(run, piece);
        if (isLanesGone(failure)) {
            LoggingService::info(
                QStringLiteral("Lane %1: the lanes are gone, on with ranged reads").arg(number),
                kPeerStripesTag);
            useLanes = false;
            continue;
        }
        if (!isCut(failure)) {
            if (!run->failure)
                run->failure = failure;
            break;
        }
        LoggingService::info(QStringLiteral("Lane %1 broke at byte %2: %3")
                                 .arg(number)
                                 .arg(piece.at)
                                 .arg(LogError(failure).text),
                             kPeerStripesTag);
        run->client->rerouted(generation, road);
        if (++failures >= kLaneFailures)
            break;
        co_await QCoro::sleepFor(run->options.lanePause);
    }
}

Task<void> laneThenCount(StripeRunPtr run, QUrl road) {
    std::exception_ptr failure;
    try {
        co_await lane(run, road);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !run->failure)
        run->failure = failure;
    --run->running;
    --run->runningOn[road.toString()];
    // No lane takes the place of one that gave up: what it left waits for the end.
    if (run->running == 0)
        run->lanesEnded.complete();
}

// Starts lanes until every stripe road carries its share.
void fill(StripeRunPtr run) {
    if (run->finished || run->lanesEnded.isCompleted() || run->pieces.empty() || run->failure ||
        run->client->closed())
        return;
    const QList<QUrl> roads = stripeRoads(*run->client);
    const int share = lanesPerRoad(int(roads.size()));
    for (const QUrl& road : roads) {
        while (run->runningOn.value(road.toString()) < share && int(run->pieces.size()) > run->running) {
            ++run->running;
            ++run->runningOn[road.toString()];
            startDetached(laneThenCount(run, road), kPeerStripesTag);
        }
    }
}

// The device's client once it is back after a break, or null when it stays away.
Task<std::shared_ptr<SecurePeerClient>> clientBack(StripeRunPtr run) {
    if (!run->options.deviceClient)
        co_return std::shared_ptr<SecurePeerClient>();
    if (!run->brokenSince.isValid()) {
        LoggingService::info(QStringLiteral("The connection broke during a download: waiting for the device"),
                             kPeerStripesTag);
        run->brokenSince.start();
    }
    std::shared_ptr<SecurePeerClient> back =
        co_await parvolan::clientAfterBreak(run->options, run->client, run->target.stopped, run->brokenSince);
    co_return back;
}

// Up to `most` of the pieces every lane left, one after another on the road of the moment.
Task<void> fetchRest(StripeRunPtr run, std::size_t most) {
    for (std::size_t done = 0; done < most && !run->pieces.empty(); ++done) {
        Piece piece = run->pieces.front();
        run->pieces.pop_front();
        for (int attempts = 1;; ++attempts) {
            if (run->target.stopped && run->target.stopped())
                throw FileSystemException(kCancelled);
            co_await run->client->settled();
            const QUrl road = run->client->road();
            const int generation = run->client->roadGeneration();
            std::exception_ptr failure;
            try {
                co_await fetch(run, road, &piece, -1);
                run->brokenSince.invalidate();
                break;
            } catch (...) {
                failure = std::current_exception();
            }
            const bool cut = isCut(failure);
            if (attempts < kRestAttempts && cut && !run->client->closed() && run->client->rerouted(generation, road))
                continue;
            std::shared_ptr<SecurePeerClient> back;
            if (cut)
                back = co_await clientBack(run);
            if (!back)
                std::rethrow_exception(failure);
            run->client = back;
            attempts = 0;
        }
    }
}

QString megabytes(qint64 bytes) {
    return QString::number(bytes / (1 << 20));
}

// Runs lanes on the client of the moment until every one of them ended.
Task<void> runLanes(StripeRunPtr run) {
    const std::shared_ptr<SecurePeerClient> client = run->client;
    run->lanesEnded = toolkit::Completer<void>();
    QObject guard;
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, &guard, [run] { fill(run); });
    fill(run);
    if (run->running > 0)
        co_await run->lanesEnded;
}

} // namespace

Task<std::shared_ptr<SecurePeerClient>> clientAfterBreak(StripeOptions options, std::shared_ptr<SecurePeerClient> broken,
                                                         std::function<bool()> stopped, QElapsedTimer brokenSince) {
    if (!options.deviceClient)
        co_return std::shared_ptr<SecurePeerClient>();
    while (!brokenSince.hasExpired(options.comeBack.count())) {
        if (stopped && stopped())
            co_return std::shared_ptr<SecurePeerClient>();
        co_await QCoro::sleepFor(options.comeBackPoll);
        const std::optional<std::shared_ptr<SecurePeerClient>> candidate = options.deviceClient(broken);
        if (!candidate)
            co_return std::shared_ptr<SecurePeerClient>();
        if (*candidate && !(*candidate)->closed())
            co_return *candidate;
    }
    co_return std::shared_ptr<SecurePeerClient>();
}

bool stripesFit(const SecurePeerClient& client, qint64 bytes, const StripeOptions& options) {
    const QSet<QString>& features = client.peerFeatures();
    return bytes >= options.smallest && features.contains(QStringLiteral("roads")) &&
           features.contains(QStringLiteral("stripes"));
}

QList<QUrl> stripeRoads(const SecurePeerClient& client) {
    QList<QUrl> both;
    if (client.cableRoad())
        both.append(*client.cableRoad());
    if (client.directRoad())
        both.append(*client.directRoad());
    return both.size() == 2 ? both : QList<QUrl>{client.road()};
}

int lanesPerRoad(int roads) {
    return roads >= 2 ? 2 : 4;
}

std::vector<std::pair<qint64, qint64>> stripePieces(qint64 start, qint64 size, int lanes,
                                                    const StripeOptions& options) {
    const qint64 piece = std::max<qint64>(1, options.piece);
    const qint64 widest = std::max(piece, options.widest);
    const qint64 halves = 2 * qint64(std::max(1, lanes));
    std::vector<std::pair<qint64, qint64>> pieces;
    for (qint64 from = std::max<qint64>(0, start); from < size;) {
        const qint64 wide = std::clamp((size - from) / halves / piece * piece, piece, widest);
        const qint64 to = std::min(from + wide, size) - 1;
        pieces.emplace_back(from, to);
        from = to + 1;
    }
    return pieces;
}

void writeAt(int fd, qint64 offset, const QByteArray& bytes, const QString& path) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw FileSystemException(QString::fromLocal8Bit(std::strerror(error)), path, error);
        }
        done += n;
    }
}

Task<void> fetchStripes(std::shared_ptr<SecurePeerClient> client, QString remotePath, QString stripeId,
                        qint64 start, qint64 size, StripeTarget target, StripeOptions options) {
    auto run = std::make_shared<StripeRun>();
    run->client = client;
    run->remotePath = remotePath;
    run->stripeId = stripeId;
    run->size = size;
    run->target = std::move(target);
    run->options = options;
    run->writer = std::make_unique<QThreadPool>();
    run->writer->setMaxThreadCount(1);
    run->writer->setObjectName(QStringLiteral("parvolan-stripe-writes"));
    const QString name = QFileInfo(remotePath).fileName();
    const QList<QUrl> roads = stripeRoads(*client);
    for (const auto& [from, to] :
         stripePieces(start, size, lanesPerRoad(int(roads.size())) * int(roads.size()), options))
        run->pieces.push_back({from, to});
    LoggingService::info(
        QStringLiteral("%1: %2 MB over %3, %4 lanes")
            .arg(name, megabytes(size - start),
                 roads.size() >= 2 ? QStringLiteral("%1 roads").arg(roads.size()) : roads.first().host())
            .arg(lanesPerRoad(int(roads.size())) * int(roads.size())),
        kPeerStripesTag);
    QElapsedTimer watch;
    watch.start();

    for (;;) {
        co_await runLanes(run);
        if (run->failure)
            std::rethrow_exception(run->failure);
        if (run->pieces.empty())
            break;
        if (run->client->closed()) {
            const std::shared_ptr<SecurePeerClient> back = co_await clientBack(run);
            if (!back)
                break;
            run->client = back;
        } else {
            // Every lane gave up on a client that is still open: the device is away for now.
            // One piece alone waits for it; once that arrives, lanes carry the rest again.
            co_await fetchRest(run, 1);
            if (run->pieces.empty())
                break;
        }
        LoggingService::info(QStringLiteral("%1: the device answers again, %2 pieces go on in lanes")
                                 .arg(name)
                                 .arg(run->pieces.size()),
                             kPeerStripesTag);
    }
    run->finished = true;
    if (!run->pieces.empty()) {
        LoggingService::info(QStringLiteral("%1: the lanes ended with %2 pieces left, on one after another")
                                 .arg(name)
                                 .arg(run->pieces.size()),
                             kPeerStripesTag);
        co_await fetchRest(run, run->pieces.size());
    }
    const double seconds = double(watch.nsecsElapsed()) / 1e9;
    const double rate = seconds > 0 ? double(size - start) / double(1 << 20) / seconds : 0;
    LoggingService::info(QStringLiteral("%1: %2 MB in %3 s = %4 MB/s")
                             .arg(name, megabytes(size - start), QString::number(seconds, 'f', 1),
                                  QString::number(rate, 'f', 1)),
                         kPeerStripesTag);
}

} // namespace parvolan
