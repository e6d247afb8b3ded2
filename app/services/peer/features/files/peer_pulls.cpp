#include "app/services/peer/features/files/peer_pulls.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/free_file_name.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/client/download_resume.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/transfers/transfer_center.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace parvolan {

namespace {

const QString kPeerPullsTag = QStringLiteral("Pulls");
const QString kStopped = QStringLiteral("Stopped");

struct PulledFile {
    QString remote;
    QString relative;
    qint64 size = 0;
};

// What a folder pull found before any byte moved.
struct FolderPlan {
    QStringList folders; // relative, in the order met
    QList<PulledFile> files;
    qint64 total = 0;
};

bool stopAsked(const PullOptions& options) {
    return options.cancelled && options.cancelled();
}

// Walks the remote folder depth first; hidden items stay behind.
Task<void> walk(std::shared_ptr<SecurePeerClient> client, QString remote, QString relative, const PullOptions* options,
                FolderPlan* plan) {
    const QList<RemoteEntry> entries = co_await remoteList(client, remote);
    for (const RemoteEntry& entry : entries) {
        if (stopAsked(*options))
            throw FileSystemException(kStopped);
        const QString name = LocalFilesService::validName(paths::lastName(entry.path));
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString below = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (entry.directory) {
            plan->folders.append(below);
            co_await walk(client, entry.path, below, options, plan);
        } else {
            plan->files.append({entry.path, below, entry.size});
            plan->total += entry.size;
        }
    }
}

void makeFolders(const QString& root, const QStringList& folders) {
    for (const QString& folder : folders)
        if (!QDir(root).mkpath(folder))
            throw FileSystemException(QStringLiteral("Could not make the folder"), root + QLatin1Char('/') + folder);
}

void removePullTree(const QString& root) {
    QDir(root).removeRecursively();
}

// The progress of a folder pull: completed files plus what every running file has so far.
// It also keeps the client's count of the bytes still to come: each running download counts
// its own rest once it has heard its size, so the pull counts every other byte not yet here.
struct FolderProgress {
    SecurePeerClient* client = nullptr;
    qint64 done = 0;
    qint64 total = 0;
    QHash<QString, qint64> inFlight;
    QHash<QString, qint64> countedByDownload; // sizes of the running files that count themselves
    std::function<void(qint64, qint64)> report;

    qint64 reached() const {
        qint64 sum = done;
        for (const qint64 bytes : inFlight)
            sum += bytes;
        return sum;
    }
    qint64 leftHere() const {
        qint64 left = total - done;
        for (const qint64 size : countedByDownload)
            left -= size;
        return left;
    }
    void tell() {
        client->bytesLeftFor(this, leftHere(), true);
        if (report)
            report(reached(), total);
    }
    void ended(const QString& relative) {
        inFlight.remove(relative);
        countedByDownload.remove(relative);
    }
};

// One file of a folder pull, below `root`; stops as soon as another file of the pull failed.
Task<void> pullOne(std::shared_ptr<SecurePeerClient> client, QString root, PulledFile file,
                   std::shared_ptr<FolderProgress> progress, PullOptions options, std::function<bool()> failed) {
    if (stopAsked(options))
        throw FileSystemException(kStopped);
    const QString local = QDir(root).filePath(file.relative);
    QDir().mkpath(QFileInfo(local).path());
    progress->inFlight.insert(file.relative, 0);
    DownloadOptions fetching = options.download;
    fetching.cancelled = [failed, options] { return failed() || stopAsked(options); };
    fetching.onProgress = [progress, file](qint64 received, qint64 total) {
        progress->inFlight.insert(file.relative, received);
        if (total > 0)
            progress->countedByDownload.insert(file.relative, file.size);
        progress->tell();
    };
    std::exception_ptr failure;
    try {
        co_await download(client, file.remote, local, fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    progress->ended(file.relative);
    if (failure)
        std::rethrow_exception(failure);
    progress->done += file.size;
    progress->tell();
}

Task<void> pullFiles(std::shared_ptr<SecurePeerClient> client, QString root, FolderPlan plan, PullOptions options,
                     std::function<void(qint64, qint64)> report) {
    auto progress = std::make_shared<FolderProgress>();
    progress->client = client.get();
    progress->total = plan.total;
    progress->report = std::move(report);
    progress->tell();
    const auto files = std::make_shared<QList<PulledFile>>(plan.files);
    const std::function<Task<void>(int, std::function<bool()>)> job = [client, root, files, progress,
                                                                        options](int item, std::function<bool()> failed) {
        return pullOne(client, root, files->at(item), progress, options, std::move(failed));
    };
    std::exception_ptr failure;
    try {
        co_await inLanes(int(files->size()), job);
    } catch (...) {
        failure = std::current_exception();
    }
    client->bytesLeftFor(progress.get(), 0);
    if (failure)
        std::rethrow_exception(failure);
}

Task<QString> pullFolder(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString destination,
                         PullOptions options, std::function<void(qint64, qint64)> report) {
    FolderPlan plan;
    const QString top;
    co_await walk(client, entry.path, top, &options, &plan);
    const QString root = co_await freeFolderIn(destination, paths::lastName(entry.path));
    std::exception_ptr failure;
    try {
        auto making = std::bind_front(&makeFolders, root, plan.folders);
        co_await inWorker(std::move(making));
        co_await pullFiles(client, root, plan, options, report);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return root;
    // A folder that failed halfway is no folder the user asked for.
    auto removing = std::bind_front(&removePullTree, root);
    co_await inWorker(std::move(removing));
    std::rethrow_exception(failure);
}

Task<QString> pullFile(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString destination,
                       PullOptions options, std::function<void(qint64, qint64)> report) {
    // The same file pulled into the same folder again after the program was killed midway goes
    // on in the place the first pull left, not under a new name from its first byte.
    const QString device = resumeDeviceOf(*client);
    auto looking = std::bind_front(&findLeftover, destination, device, entry.path);
    const std::optional<QString> leftover = co_await inWorker(std::move(looking));
    QString target;
    if (leftover)
        target = *leftover;
    else
        target = co_await freeFileIn(destination, paths::lastName(entry.path));
    DownloadOptions fetching = options.download;
    fetching.cancelled = options.cancelled;
    fetching.onProgress = report;
    fetching.continueLeftover = leftover.has_value();
    fetching.listedSize = entry.size;
    fetching.listedModified = entry.modified;
    co_await download(client, entry.path, target, fetching);
    co_return target;
}

} // namespace

namespace {

// The name the history shows for the other device: the caller's, else the one its link gave,
// else where it is reached, so that a row always tells which device a file came from.
QString shownDeviceOf(const SecurePeerClient& client, const QString& given) {
    if (!given.isEmpty())
        return given;
    if (const std::optional<QString>& linked = client.linkName(); linked && !linked->isEmpty())
        return *linked;
    return client.base().host();
}

} // namespace

Task<QString> pullFromPeer(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString destination,
                           PullOptions options) {
    const QString device = shownDeviceOf(*client, options.device);
    TransferCenter* transfers = options.transfers;
    const qint64 total = entry.directory ? 0 : entry.size;
    const QString id = transfers ? transfers->begin(paths::lastName(entry.path), device, VelkTransferDirection::received,
                                                    total)
                                 : QString();
    auto last = std::make_shared<std::pair<qint64, qint64>>(0, total);
    const std::function<void(qint64, qint64)> report = [transfers, id, last, options](qint64 done, qint64 of) {
        *last = {done, of};
        if (transfers)
            transfers->update(id, done, of);
        if (options.onProgress)
            options.onProgress(done, of);
    };
    std::exception_ptr failure;
    QString pulled;
    try {
        if (entry.directory)
            pulled = co_await pullFolder(client, entry, destination, options, report);
        else
            pulled = co_await pullFile(client, entry, destination, options, report);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (transfers)
            transfers->update(id, last->second, last->second, VelkTransferState::done);
        co_return pulled;
    }
    LoggingService::info(QStringLiteral("A pull from %1 ended: %2").arg(device, LogError(failure).text),
                         kPeerPullsTag);
    if (transfers)
        transfers->update(id, last->first, last->second, VelkTransferState::stopped);
    std::rethrow_exception(failure);
}

} // namespace parvolan
