// Files offered as the server can serve them. A file the server would not serve as it lies
// (outside the storage root, under a hidden folder, or private) goes as a copy in a staging
// folder of the received-files folder, which is removed when the offer ends.

#include "app/services/peer/features/offers/hosted_offers.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/files/free_file_name.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/served_path.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace parvolan {

namespace {

// Copies `path` to `target`, which must not exist yet.
void copyInto(const QString& path, const QString& target) {
    if (!QFile::copy(path, target))
        throw FileSystemException(QStringLiteral("The file could not be copied for sending"), path);
}

// Removes the staging folder and, when nothing else is in it, its "Sending" parent.
void removeStaging(const QString& staging) {
    QDir(staging).removeRecursively();
    QDir().rmdir(QFileInfo(staging).path());
}

struct Shared {
    QStringList paths;
    std::optional<QString> staging;
};

// The files as the server can serve them, copying into a staging folder what it cannot.
Task<Shared> shareable(QString root, QString received, QStringList paths) {
    Shared shared;
    try {
        for (const QString& path : std::as_const(paths)) {
            auto look = [root, path] { return servedAsItLies(root, path); };
            const std::optional<QString> served = co_await inWorker(std::move(look));
            if (served) {
                shared.paths.append(*served);
                continue;
            }
            if (!shared.staging) {
                // A folder of its own, even for two sends that start in the same microsecond.
                const QString sending = received + QStringLiteral("/Sending");
                if (!QDir().mkpath(sending))
                    throw FileSystemException(QStringLiteral("The files could not be prepared for sending"), sending);
                const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
                shared.staging = co_await freeFolderIn(sending, stamp);
            }
            const QString target = co_await freeFileIn(*shared.staging, QFileInfo(path).fileName());
            auto copy = [path, target] { copyInto(path, target); };
            co_await inWorker(std::move(copy));
            shared.paths.append(target);
        }
    } catch (...) {
        if (shared.staging)
            removeStaging(*shared.staging);
        throw;
    }
    co_return shared;
}

} // namespace

Task<PeerFileOffers::Sent> HostedOffers::offerFiles(QString token, QStringList paths, std::function<bool()> stopped,
                                                    Progress onProgress, std::function<void(QStringList)> offering) {
    return offerStaged(shared_from_this(), std::move(token), std::move(paths), std::move(stopped),
                       std::move(onProgress), std::move(offering));
}

Task<PeerFileOffers::Sent> HostedOffers::offerStaged(Self self, QString token, QStringList paths,
                                                     std::function<bool()> stopped, Progress onProgress,
                                                     std::function<void(QStringList)> offering) {
    const std::shared_ptr<PeerServerState> state = self->server();
    if (!state || !state->running())
        throw PeerStateException(QStringLiteral("Nearby service stopped"));
    const Shared shared = co_await shareable(state->files().root(), state->receivedFolder(), paths);
    QStringList names;
    for (const QString& path : shared.paths)
        names.append(QFileInfo(path).fileName());
    if (offering)
        offering(names);
    std::exception_ptr failure;
    int saved = 0;
    try {
        saved = co_await offer(self, token, shared.paths, stopped, onProgress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (shared.staging) {
        const QString staging = *shared.staging;
        auto clean = [staging] { removeStaging(staging); };
        co_await inWorker(std::move(clean));
    }
    if (failure)
        std::rethrow_exception(failure);
    const QSet<QString> distinct(shared.paths.begin(), shared.paths.end());
    co_return Sent{saved, int(distinct.size())};
}

} // namespace parvolan
