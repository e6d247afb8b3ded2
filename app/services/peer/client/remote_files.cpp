#include "app/services/peer/client/remote_files.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/holds.h"
#include "app/core/async/worker.h"
#include "app/core/fs/claimed_name.h"
#include "app/services/transfers/abandoned_transfers.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/landing_reply.h"
#include "app/core/http/http_range.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/download_resume.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/remote_answers.h"
#include "app/services/peer/client/peer_stripes.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "toolkit/completer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

const QString kRemoteFilesTag = QStringLiteral("RemoteFiles");
const QString kReadCancelled = QStringLiteral("Download cancelled");
const QString kReadChanged = QStringLiteral("The file changed on the other device");
const QString kNotApproved = QStringLiteral("The file was not the approved size");
const QString kCutShort = QStringLiteral("Download was cut short");
const QString kUploadCancelled = QStringLiteral("Upload cancelled");
constexpr qsizetype kReadWriteAt = 1 << 20;
constexpr qint64 kOldDeviceLimit = qint64(2) << 30;

// --- The local files of a download -------------------------------------------------------------

// Holds the final name by its part file alone, new and marked as this program's: nothing appears
// under the final name until the file is complete, and an item already there is never touched.
int claimAndOpen(const QString& finalPath, const QString& partPath) {
    struct stat there {};
    if (::lstat(QFile::encodeName(finalPath).constData(), &there) == 0)
        throwFileSystemError(EEXIST, finalPath);
    const int fd =
        ::open(QFile::encodeName(partPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throwFileSystemError(errno, partPath);
    markTransferPart(fd);
    return fd;
}

// An empty part stays as it is: ext4 takes any cut as a rewrite and writes the whole file out at
// its close.
void truncateTo(int fd, const QString& path) {
    struct stat held {};
    if (::fstat(fd, &held) == 0 && held.st_size == 0)
        return;
    if (::ftruncate(fd, 0) != 0)
        throwFileSystemError(errno, path);
}

// An empty file under the final name is the claim an earlier version made for a download it
// began and this run resumed: the complete file takes its place.
bool heldByEmptyClaim(const QString& finalPath) {
    struct stat there {};
    return ::lstat(QFile::encodeName(finalPath).constData(), &there) == 0 && S_ISREG(there.st_mode) &&
           there.st_size == 0;
}

void finishFile(int fd, const QString& partPath, const QString& finalPath, bool oldClaim) {
    const bool closed = ::close(fd) == 0;
    if (!closed)
        throwFileSystemError(errno, partPath);
    const int failure = oldClaim && heldByEmptyClaim(finalPath) ? takeClaimedName(partPath, finalPath)
                                                                : renameNoReplace(partPath, finalPath);
    if (failure)
        throwFileSystemError(failure, finalPath);
}

void removeLeftovers(int fd, const QString& partPath, const QString& finalPath, bool oldClaim) {
    if (fd >= 0)
        ::close(fd);
    ::unlink(QFile::encodeName(partPath).constData());
    // Only a claim this download found and took over is its own to remove: an empty file that
    // appeared under the name meanwhile is someone else's.
    if (oldClaim && heldByEmptyClaim(finalPath))
        ::unlink(QFile::encodeName(finalPath).constData());
}

// --- One download --------------------------------------------------------------------------------

class ReadRerouted : public std::runtime_error {
public:
    ReadRerouted()
        : std::runtime_error("rerouted") {}
};

// A download taken up after a crash met another file than its record named: it starts over.
class StartOver : public std::runtime_error {
public:
    StartOver()
        : std::runtime_error("start over") {}
};

// The rest is large enough for stripes: the single read gives way to them.
class TurboNow : public std::runtime_error {
public:
    TurboNow()
        : std::runtime_error("turbo") {}
};

struct DownloadRun {
    std::shared_ptr<SecurePeerClient> client;
    QString remotePath;
    QString finalPath;
    QString partPath;
    DownloadOptions options;
    std::optional<QString> partId;
    int fd = -1;
    qint64 received = 0;
    qint64 total = -1;
    bool stopped = false;
    bool turbo = false;
    // Bytes kept from an earlier run that no answer has confirmed yet.
    bool resumed = false;
    // The final name holds the empty claim an earlier version's run of this download made.
    bool oldClaim = false;
    std::shared_ptr<ResumeKeeper> keeper;
    // The running attempt: its road, and why this side cut it.
    std::optional<QUrl> road;
    std::exception_ptr halted;
    QPointer<QNetworkReply> reply;
    // Lives as long as the download; watches of the client hang on it.
    QObject* guard = nullptr;
    // Since when the device has been away, and the bytes held then.
    QElapsedTimer brokenSince;
    qint64 heldAtBreak = 0;

    template <class E> void halt(E why) {
        if (halted)
            return;
        halted = std::make_exception_ptr(std::move(why));
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    [[noreturn]] void throwHalt() const { std::rethrow_exception(halted); }
};
using RunPtr = std::shared_ptr<DownloadRun>;

enum class ReadArrival { bytes, ended, silent };

// Waits until the reply has bytes, has ended, or stayed silent for `stall`.
Task<ReadArrival> readArrival(QPointer<QNetworkReply> reply, std::chrono::milliseconds stall) {
    if (!reply || reply->isFinished())
        co_return ReadArrival::ended;
    if (reply->bytesAvailable() > 0)
        co_return ReadArrival::bytes;
    toolkit::Completer<ReadArrival> done;
    QObject guard;
    QObject::connect(reply, &QNetworkReply::readyRead, &guard,
                     [done]() mutable { done.complete(ReadArrival::bytes); });
    QObject::connect(reply, &QNetworkReply::finished, &guard,
                     [done]() mutable { done.complete(ReadArrival::ended); });
    QObject::connect(reply, &QObject::destroyed, &guard,
                     [done]() mutable { done.complete(ReadArrival::ended); });
    const ReadArrival got = co_await withDeadline(done, stall, ReadArrival::silent);
    co_return got;
}

// Writes `bytes` at the end of what the part holds. Only the write: the caller counts the bytes
// once it has awaited it.
Task<void> writeNext(RunPtr run, QByteArray bytes) {
    auto writing = std::bind_front(&writeAt, run->fd, run->received, bytes, run->partPath);
    co_await inWorker(std::move(writing));
}

void counted(DownloadRun& run, qint64 bytes) {
    run.keeper->wrote(run.received, bytes);
    run.received += bytes;
    if (run.options.onProgress)
        run.options.onProgress(run.received, run.total);
}

// Waits until the reply has bytes handed over, more landed than `counted`, has ended, or stayed
// silent for `stall`.
Task<ReadArrival> landingArrival(QPointer<http::LandingReply> reply, qint64 tallied, std::chrono::milliseconds stall) {
    if (!reply || reply->isFinished())
        co_return ReadArrival::ended;
    if (reply->bytesAvailable() > 0 || reply->landedBytes() > tallied)
        co_return ReadArrival::bytes;
    toolkit::Completer<ReadArrival> done;
    QObject guard;
    QObject::connect(reply, &QNetworkReply::readyRead, &guard,
                     [done]() mutable { done.complete(ReadArrival::bytes); });
    QObject::connect(reply, &http::LandingReply::landed, &guard,
                     [done]() mutable { done.complete(ReadArrival::bytes); });
    QObject::connect(reply, &QNetworkReply::finished, &guard,
                     [done]() mutable { done.complete(ReadArrival::ended); });
    QObject::connect(reply, &QObject::destroyed, &guard,
                     [done]() mutable { done.complete(ReadArrival::ended); });
    const ReadArrival got = co_await withDeadline(done, stall, ReadArrival::silent);
    co_return got;
}

// The answer's body while the thread that decrypts it writes it into the part file. Bytes handed
// over before that began are written here first, in order; landed bytes after them count (and
// reach the resume record) only once those are on disk, so the record never claims a byte the
// file does not hold.
Task<void> receiveLanded(RunPtr run, QPointer<http::LandingReply> reply) {
    const qint64 bodyStart = run->received;
    qint64 tallied = 0;
    QByteArray pending;
    pending.reserve(kReadWriteAt);
    const std::optional<qint64> expected = run->options.expectedSize;
    for (;;) {
        const ReadArrival got = co_await landingArrival(reply, tallied, run->options.stall);
        if (run->halted)
            run->throwHalt();
        if (got == ReadArrival::silent)
            throw PeerStoppedSending();
        if (!reply)
            throw PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("Connection failed"));
        while (reply && reply->bytesAvailable() > 0) {
            readAvailable(*reply, pending, kReadWriteAt);
            if (expected && run->received + pending.size() > *expected)
                throw FileSystemException(kNotApproved);
            co_await writeNext(run, QByteArray::fromRawData(pending.constData(), pending.size()));
            counted(*run, pending.size());
            pending.resize(0);
        }
        if (!reply)
            throw PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("Connection failed"));
        if (reply->landedFrom() >= 0 && reply->landedBytes() > tallied) {
            const qint64 bytes = reply->landedBytes() - tallied;
            if (run->received != bodyStart + reply->landedFrom() + tallied ||
                (expected && run->received + bytes > *expected))
                throw FileSystemException(kNotApproved);
            tallied += bytes;
            counted(*run, bytes);
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0 && reply->landedBytes() == tallied)
            break;
    }
    if (run->halted)
        run->throwHalt();
    if (reply->landingError())
        throwFileSystemError(reply->landingError(), run->partPath);
    if (reply->error() != QNetworkReply::NoError)
        throw PeerNetworkException(PeerNetworkException::Kind::socket, reply->errorString());
    if (run->partId && run->total > 0 && run->received < run->total)
        throw PeerNetworkException(PeerNetworkException::Kind::protocol, QStringLiteral("Connection closed early"));
}

// Reads the answer's body into the part file. Gathered bytes go to the disk in a worker while the
// loop reads on into a second buffer; it waits for a write only when that one is full too, so
// the network and the disk are both busy all along (waiting for every write left the one idle
// while the other worked). Both buffers are kept and emptied in place: a fresh MiB per write
// comes from new pages, whose faulting costs more than the copy.
Task<void> receiveBody(RunPtr run, QPointer<QNetworkReply> reply) {
    // Read on a socket thread, the body goes into the file from there.
    const QPointer<http::LandingReply> direct = qobject_cast<http::LandingReply*>(reply.data());
    if (direct && direct->landIn(run->fd, run->received)) {
        co_await receiveLanded(run, direct);
        co_return;
    }
    QByteArray pending;
    pending.reserve(kReadWriteAt);
    QByteArray spare;
    spare.reserve(kReadWriteAt);
    std::optional<Task<void>> writing;
    qint64 inFlight = 0;
    const auto settle = [&]() -> Task<void> {
        if (!writing)
            co_return;
        Task<void> running = std::move(*writing);
        writing.reset();
        co_await running;
        counted(*run, std::exchange(inFlight, 0));
    };
    std::exception_ptr failure;
    try {
        for (;;) {
            const ReadArrival got = co_await readArrival(reply, run->options.stall);
            if (run->halted)
                run->throwHalt();
            if (got == ReadArrival::silent)
                throw PeerStoppedSending();
            if (!reply)
                throw PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("Connection failed"));
            readAvailable(*reply, pending, kReadWriteAt);
            const std::optional<qint64> expected = run->options.expectedSize;
            if (expected && run->received + inFlight + pending.size() > *expected)
                throw FileSystemException(kNotApproved);
            const bool ended = reply->isFinished() && reply->bytesAvailable() == 0;
            if (pending.size() >= kReadWriteAt || (ended && !pending.isEmpty())) {
                co_await settle();
                // The write only borrows the bytes, which stay put in `spare` until it is settled.
                writing.emplace(writeNext(run, QByteArray::fromRawData(pending.constData(), pending.size())));
                inFlight = pending.size();
                std::swap(pending, spare);
                pending.resize(0);
            }
            if (ended)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A write under way borrows one of the buffers: it ends before they go, and what it wrote
    // counts for a resume even when the body failed.
    try {
        co_await settle();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (run->halted)
        run->throwHalt();
    if (reply->error() != QNetworkReply::NoError)
        throw PeerNetworkException(PeerNetworkException::Kind::socket, reply->errorString());
    if (run->partId && run->total > 0 && run->received < run->total)
        throw PeerNetworkException(PeerNetworkException::Kind::protocol, QStringLiteral("Connection closed early"));
}

bool turboFits(const DownloadRun& run) {
    return run.partId && run.total > 0 && stripesFit(*run.client, run.total - run.received, run.options.stripes);
}

// One request for the rest of the file on `road`.
Task<void> attempt(RunPtr run, QUrl road) {
    run->road = road;
    run->halted = nullptr;
    run->reply = nullptr;
    if (run->stopped)
        throw FileSystemException(kReadCancelled);
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("path"), run->remotePath);
    if (run->options.preview)
        request.query.addQueryItem(QStringLiteral("preview"), QStringLiteral("1"));
    if (run->partId)
        request.query.addQueryItem(QStringLiteral("part"), *run->partId);
    if (run->received > 0)
        request.headers.append({QByteArrayLiteral("range"), "bytes=" + QByteArray::number(run->received) + '-'});
    request.partial = true;
    request.transfer = true;
    request.ownConnection = true;
    request.started = [run](QNetworkReply* reply) {
        run->reply = reply;
        if (run->halted)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    std::unique_ptr<PeerReply> answer;
    std::exception_ptr failure;
    try {
        answer = co_await run->client->requestVia(road, QStringLiteral("/file"), request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (run->halted)
        run->throwHalt();
    if (failure)
        std::rethrow_exception(failure);

    bool startOver = false;
    if (answer->status() == 206) {
        const std::optional<http::ContentRange> range =
            http::parseContentRange(answer->header(QByteArrayLiteral("content-range")));
        const bool same =
            run->received > 0 && range && range->first == run->received && range->total == run->total;
        if (!same && !run->resumed)
            throw FileSystemException(kReadChanged);
        // Bytes kept from a run before a crash belong to another file than the one there now.
        startOver = !same;
    }
    if (startOver || (answer->status() != 206 && run->received > 0)) {
        // The range was ignored, or answered for another file: the whole file comes again.
        auto cutting = std::bind_front(&truncateTo, run->fd, run->partPath);
        co_await inWorker(std::move(cutting));
        run->received = 0;
        run->keeper->restart(-1);
    }
    run->resumed = false;
    if (startOver) {
        run->total = -1;
        throw StartOver();
    }
    if (run->received == 0) {
        const std::optional<QByteArray> length = answer->header(QByteArrayLiteral("content-length"));
        bool ok = false;
        const qint64 announced = length ? length->toLongLong(&ok) : -1;
        run->total = ok ? announced : -1;
        const std::optional<qint64> expected = run->options.expectedSize;
        if (expected && run->total >= 0 && run->total != *expected)
            throw FileSystemException(kNotApproved);
        run->keeper->setTotal(run->total);
    }
    if (turboFits(*run))
        throw TurboNow();
    co_await receiveBody(run, answer->reply());
}

bool resumable(const std::exception_ptr& failure) {
    return holds<ReadRerouted>(failure);
}

// The link broke off under the download, rather than the file or the device refusing it. A
// device that started again since an earlier break no longer knows this client's session and
// refuses it: that too is the link, which the hub makes anew.
bool linkBroke(const DownloadRun& run, const std::exception_ptr& failure) {
    const bool afterBreak = run.brokenSince.isValid();
    const auto ended = [afterBreak](const PeerAccessException& e) {
        return afterBreak || e.reason() == PeerAccessException::Reason::ended;
    };
    return holds<PeerNetworkException>(failure) || holds<PeerStoppedSending>(failure) ||
           holds<PeerAccessException>(failure, ended);
}

// A road change may call for the rest on the new road, or in stripes.
void watchRoads(const RunPtr& run) {
    if (!run->partId || !run->guard)
        return;
    QObject::connect(run->client.get(), &SecurePeerClient::roadChanges, run->guard, [run] {
        if (run->road && run->client->road() != *run->road)
            run->halt(ReadRerouted());
        else if (run->road && !run->resumed && turboFits(*run))
            run->halt(TurboNow());
    });
}

// After the link broke off: waits for the device to be back and takes the client it is back
// on. False when nobody waits for it, the download was stopped or the device stayed away; the
// wait counts from the first break that no byte followed.
Task<bool> awaitReturn(RunPtr run) {
    if (!run->options.stripes.deviceClient || run->stopped)
        co_return false;
    const std::function<bool()> cancelled = [run] {
        return run->stopped || (run->options.cancelled && run->options.cancelled());
    };
    if (!run->brokenSince.isValid() || run->received > run->heldAtBreak)
        run->brokenSince.start();
    run->heldAtBreak = run->received;
    LoggingService::info(QStringLiteral("A download waits at byte %1 for the other device").arg(run->received),
                         kRemoteFilesTag);
    const std::shared_ptr<SecurePeerClient> lost = run->client;
    std::shared_ptr<SecurePeerClient> back =
        co_await clientAfterBreak(run->options.stripes, lost, cancelled, run->brokenSince);
    if (!back || cancelled())
        co_return false;
    if (back != lost) {
        lost->bytesLeftFor(run.get(), 0);
        QObject::disconnect(lost.get(), nullptr, run->guard, nullptr);
        run->client = std::move(back);
        // The part key belonged to the session that ended; the device takes the rest under a new one.
        run->partId.reset();
        if (run->client->peerFeatures().contains(QStringLiteral("roads")))
            run->partId = SecurePeerClient::newId();
        watchRoads(run);
    }
    co_return true;
}


Task<void> runAttempts(RunPtr run) {
    for (int attempts = 0;;) {
        co_await run->client->settled();
        const QUrl road = run->client->road();
        const int generation = run->client->roadGeneration();
        std::exception_ptr failure;
        try {
            co_await attempt(run, road);
            co_return;
        } catch (const TurboNow&) {
            run->turbo = true;
            co_return;
        } catch (const StartOver&) {
            LoggingService::info(
                QStringLiteral("The file changed on the other device since the download broke off: "
                               "it starts over"),
                kRemoteFilesTag);
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        run->road.reset();
        ++attempts;
        const bool rerouted = resumable(failure);
        const bool again = run->partId && !run->stopped && !run->client->closed() &&
                           attempts < run->options.attempts &&
                           (rerouted || (isRoadFailure(failure) && run->client->rerouted(generation, road)));
        if (!again && !rerouted && linkBroke(*run, failure)) {
            const bool back = co_await awaitReturn(run);
            if (back) {
                attempts = 0;
                continue;
            }
        }
        if (!again)
            std::rethrow_exception(rerouted ? std::make_exception_ptr(FileSystemException(kCutShort)) : failure);
        LoggingService::info(
            QStringLiteral("A download goes on from byte %1 after a break").arg(run->received),
            kRemoteFilesTag);
    }
}

// The rest of the file in stripes over several connections.
Task<void> fetchTurbo(RunPtr run) {
    StripeTarget target;
    target.fd = run->fd;
    target.path = run->partPath;
    target.progress = [run](qint64 added) {
        run->received += added;
        if (run->options.onProgress)
            run->options.onProgress(run->received, run->total);
    };
    target.stopped = [run] { return run->stopped || (run->options.cancelled && run->options.cancelled()); };
    target.wrote = [run](qint64 offset, qint64 length) { run->keeper->wrote(offset, length); };
    co_await fetchStripes(run->client, run->remotePath, *run->partId, run->received, run->total, target,
                          run->options.stripes);
}

// Each delivery also tells the client how much of this pull is still to come.
// The report lives in the run's options, so the run outlives it; the client is the run's
// current one, which changes when the device comes back on a new link.
std::function<void(qint64, qint64)> countingLeft(const DownloadRun* run, std::function<void(qint64, qint64)> report) {
    return [run, report = std::move(report)](qint64 received, qint64 total) {
        if (total > 0)
            run->client->bytesLeftFor(run, total - received, true);
        if (report)
            report(received, total);
    };
}

// A large download leaves one line with its speed and the road it took.
void tracePull(const DownloadRun& run, qint64 elapsedMs) {
    constexpr qint64 kTraced = qint64(32) << 20;
    if (run.received < kTraced)
        return;
    const double seconds = double(elapsedMs) / 1000.0;
    const double rate = double(run.received) / 1048576.0 / std::max(seconds, 0.001);
    const char* road = run.turbo                  ? " (Turbo for the rest)"
                       : run.client->cableRoad()  ? " (cable)"
                       : run.client->directRoad() ? " (their own Wi-Fi)"
                                                  : " (Wi-Fi)";
    LoggingService::info(QStringLiteral("%1: %2 MB in %3 s = %4 MB/s%5")
                             .arg(QFileInfo(run.finalPath).fileName())
                             .arg(run.received / 1048576)
                             .arg(seconds, 0, 'f', 1)
                             .arg(rate, 0, 'f', 1)
                             .arg(QLatin1String(road)),
                         QStringLiteral("pull"));
}

// Claims the final name for a new download, or takes up what an earlier run left there, and
// starts the resume record.
Task<void> openTarget(RunPtr run) {
    DownloadResumeRecord record;
    record.finalPath = run->finalPath;
    record.device = resumeDeviceOf(*run->client);
    record.remotePath = run->remotePath;
    record.total = run->options.listedSize.value_or(-1);
    record.modified = run->options.listedModified;
    if (run->options.continueLeftover) {
        if (!DownloadResumes::hold(run->finalPath))
            throw FileSystemException(QString::fromLocal8Bit(std::strerror(EEXIST)), run->finalPath, EEXIST);
        const ListedFile listed{record.device, record.remotePath, run->options.listedSize, record.modified};
        auto opening = std::bind_front(&openLeftover, run->finalPath, listed);
        LeftoverStart start;
        std::exception_ptr failure;
        try {
            start = co_await inWorker(std::move(opening));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            DownloadResumes::release(run->finalPath);
            std::rethrow_exception(failure);
        }
        run->fd = start.fd;
        run->oldClaim = start.oldClaim;
        run->received = start.done;
        run->resumed = start.done > 0;
        if (run->resumed) {
            run->total = start.total;
            record.total = start.total;
            LoggingService::info(
                QStringLiteral("A download goes on from byte %1 where an earlier run left it")
                    .arg(start.done),
                kRemoteFilesTag);
        }
    } else {
        auto claiming = std::bind_front(&claimAndOpen, run->finalPath, run->partPath);
        run->fd = co_await inWorker(std::move(claiming));
        DownloadResumes::hold(run->finalPath);
    }
    record.done = run->received;
    run->keeper = std::make_shared<ResumeKeeper>(record, run->options.resumeStep);
    run->keeper->saveNow();
}

// The download ended either way: its record goes and its path is free again.
Task<void> endResume(RunPtr run) {
    co_await run->keeper->finish();
    DownloadResumes::release(run->finalPath);
}

} // namespace

// --- Small requests ------------------------------------------------------------------------------

Task<std::optional<QJsonObject>> remoteStorage(std::shared_ptr<SecurePeerClient> client) {
    try {
        const QJsonObject facts = co_await client->json(QStringLiteral("/storage"));
        co_return facts;
    } catch (const PeerAccessException&) {
        throw;
    } catch (...) {
        LoggingService::info(QStringLiteral("The other device's storage facts could not be had: ") +
                                 LogError(std::current_exception()).text,
                             kRemoteFilesTag);
    }
    co_return std::nullopt;
}

Task<QList<RemoteEntry>> remoteList(std::shared_ptr<SecurePeerClient> client, QString path) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    const QJsonObject answer = co_await client->json(QStringLiteral("/list"), std::nullopt, query);
    co_return remoteListingOf(answer);
}

Task<void> remoteAction(std::shared_ptr<SecurePeerClient> client, QString operation, QJsonObject body) {
    const bool long_ = operation == QLatin1String("copy") || operation == QLatin1String("move");
    const std::chrono::milliseconds timeout = long_ ? std::chrono::milliseconds(std::chrono::hours(2))
                                                    : std::chrono::milliseconds(75'000);
    const QString route = QLatin1Char('/') + operation;
    const QJsonObject answer = co_await client->post(route, body, timeout);
    Q_UNUSED(answer);
}

Task<void> checkRoom(std::shared_ptr<SecurePeerClient> client, QString path, qint64 size) {
    if (!client->peerFeatures().contains(QStringLiteral("bigfiles"))) {
        if (size > kOldDeviceLimit)
            throw FileSystemException(QStringLiteral(
                "The other device has an older Parvolan that takes files up to 2 GB. Update Parvolan there."));
        co_return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    const QJsonObject answer = co_await client->json(QStringLiteral("/room"), std::nullopt, query);
    Q_UNUSED(answer);
}

// --- Downloads -----------------------------------------------------------------------------------

Task<void> download(std::shared_ptr<SecurePeerClient> client, QString remotePath, QString localFile,
                    DownloadOptions options) {
    auto run = std::make_shared<DownloadRun>();
    run->client = client;
    run->remotePath = remotePath;
    run->finalPath = localFile;
    run->partPath = localFile + QStringLiteral(".part");
    run->options = std::move(options);
    run->options.onProgress = countingLeft(run.get(), std::move(run->options.onProgress));
    QElapsedTimer watch;
    watch.start();
    co_await openTarget(run);
    if (client->peerFeatures().contains(QStringLiteral("roads")))
        run->partId = SecurePeerClient::newId();

    QObject guard;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &guard, [run] {
        if (run->options.cancelled && run->options.cancelled()) {
            run->stopped = true;
            run->halt(FileSystemException(kReadCancelled));
        } else if (run->client->closed()) {
            run->halt(PeerAccessException(PeerAccessException::Reason::ended));
        }
    });
    // Also without a stop test: a client that closes ends the download.
    ticker.start(run->options.haltCheck);
    run->guard = &guard;
    watchRoads(run);
    // An approved size large enough goes in stripes from the outset.
    // Bytes kept from an earlier run are confirmed by a ranged read before stripes take over.
    const std::optional<qint64> expected = run->options.expectedSize;
    if (run->partId && !run->resumed && expected && stripesFit(*client, *expected, run->options.stripes)) {
        run->total = *expected;
        run->turbo = true;
        run->keeper->setTotal(run->total);
    }

    std::exception_ptr failure;
    try {
        if (!run->turbo)
            co_await runAttempts(run);
        if (run->turbo)
            co_await fetchTurbo(run);
        ticker.stop();
        if (run->total >= 0 && run->total != run->received)
            throw FileSystemException(kCutShort);
        if (run->options.expectedSize && *run->options.expectedSize != run->received)
            throw FileSystemException(kNotApproved);
        const int fd = std::exchange(run->fd, -1);
        auto finishing = std::bind_front(&finishFile, fd, run->partPath, run->finalPath, run->oldClaim);
        co_await inWorker(std::move(finishing));
        tracePull(*run, watch.elapsed());
    } catch (...) {
        failure = std::current_exception();
    }
    run->client->bytesLeftFor(run.get(), 0);
    if (!failure) {
        co_await endResume(run);
        co_return;
    }
    ticker.stop();
    const int fd = std::exchange(run->fd, -1);
    auto cleaning = std::bind_front(&removeLeftovers, fd, run->partPath, run->finalPath, run->oldClaim);
    co_await inWorker(std::move(cleaning));
    co_await endResume(run);
    if (run->partId && !run->client->closed())
        startDetached(endPart(run->client, *run->partId), kRemoteFilesTag);
    std::rethrow_exception(failure);
}

// --- Uploads -------------------------------------------------------------------------------------

Task<void> upload(std::shared_ptr<SecurePeerClient> client, QString file, QString path, std::function<bool()> cancelled,
                  std::function<void(qint64, qint64)> onProgress, PeerSendOptions options) {
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    if (cancelled && cancelled())
        throw FileSystemException(kUploadCancelled);
    auto measuring = [file] {
        const QFileInfo info(file);
        if (!info.isFile())
            throw FileSystemException(QStringLiteral("Could not read the file"), file);
        return info.size();
    };
    const qint64 length = co_await inWorker(std::move(measuring));
    co_await checkRoom(client, path, length);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    query.addQueryItem(QStringLiteral("name"), QFileInfo(file).fileName());
    const std::function<void(qint64)> progress = [onProgress, length](qint64 sent) {
        if (onProgress)
            onProgress(sent, length);
    };
    std::exception_ptr failure;
    try {
        co_await sendResumable(client, QStringLiteral("/upload"), query, file, length, cancelled, progress, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The sender's own stop reads as what it was here: the upload was cancelled.
    if (cancelled && cancelled())
        throw FileSystemException(kUploadCancelled);
    std::rethrow_exception(failure);
}

} // namespace parvolan
