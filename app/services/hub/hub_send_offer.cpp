// Sending files to a device that joined this device's peer server and cannot be called: the
// files are offered here for it to fetch. A file the server would not serve as it lies (outside
// the storage root, under a hidden folder, or private) goes as a copy in a staging folder of
// the received-files folder, which is removed when the offer ends.

#include "app/services/hub/hub_send.h"
#include "app/services/hub/hub_steps.h"

#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/security_utils.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/free_file_name.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parvolan::hub {

namespace {

const QString kTag = QStringLiteral("HubSend");

// The path under which the server serves `path` as it is, or nothing: it must lie inside the
// root once links are resolved, under no hidden folder, and not be private.
std::optional<QString> reachable(const QString& root, const QString& path) {
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    if (realRoot.isEmpty() || realPath.isEmpty() || !paths::isWithin(realPath, realRoot, paths::Root::excluded))
        return std::nullopt;
    const QString relative = paths::relativePath(realPath, realRoot);
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (std::any_of(segments.begin(), segments.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); }))
        return std::nullopt;
    if (SecurityUtils::isPrivate(realPath, realRoot))
        return std::nullopt;
    return QDir(root).filePath(relative);
}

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
            auto look = [root, path] { return reachable(root, path); };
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

Task<void> sendAsOffer(Ptr s, ConnectedDevice device, QStringList paths, std::shared_ptr<HubSending> sending,
                       std::function<bool()> stopped, std::function<void(qint64, qint64)> onProgress) {
    const PeerSession* session =
        device.sessionKey && s->serverRunning() ? s->server->sessions().find(*device.sessionKey) : nullptr;
    if (!session && device.session && device.sessionKey)
        session = &*device.session;
    if (!session || !session->features.contains(QStringLiteral("inbox")))
        throw SendNeedsUpdate();
    sending->label = session->name;
    const QString token = *device.sessionKey;
    s->sendings.append(sending);
    std::exception_ptr failure;
    try {
        if (!s->serverRunning() || !s->offers || !s->inbox)
            throw SendNotConnected();
        const QString root = s->server->files().root();
        const QString received = s->inbox->receivedFolder();
        const Shared shared = co_await shareable(root, received, paths);
        for (const QString& path : shared.paths)
            sending->names.insert(QFileInfo(path).fileName());
        std::exception_ptr offerFailure;
        int saved = 0;
        try {
            saved = co_await HostedOffers::offer(s->offers, token, shared.paths, stopped, onProgress);
        } catch (...) {
            offerFailure = std::current_exception();
        }
        if (shared.staging) {
            const QString staging = *shared.staging;
            auto clean = [staging] { removeStaging(staging); };
            co_await inWorker(std::move(clean));
        }
        if (offerFailure)
            std::rethrow_exception(offerFailure);
        const QSet<QString> distinct(shared.paths.begin(), shared.paths.end());
        allWent(saved, int(distinct.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    s->sendings.removeOne(sending);
    if (!failure)
        co_return;
    if (stopped())
        throw SendStopped();
    try {
        std::rethrow_exception(failure);
    } catch (const InboxUnanswered&) {
        throw SendUnanswered();
    }
}

} // namespace parvolan::hub
