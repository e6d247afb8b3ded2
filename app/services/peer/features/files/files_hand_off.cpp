#include "app/services/peer/features/files/files_hand_off.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/files/peer_clip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace parvolan {

namespace {

const QString kFilesHandOffTag = QStringLiteral("FilesHandOff");

// Empties the copies of the last staging and makes the folder of this one, private to the
// user: the items came from another device. An earlier copy that was superseded may still be
// writing into its folder, so what cannot be removed now stays for the next copy to clear.
void prepareCopies(const QString& copied, const QString& folder) {
    QDir old(copied);
    if (old.exists() && !old.removeRecursively())
        LoggingService::info(QStringLiteral("Some earlier copies stay until the next copy: ") + copied,
                             kFilesHandOffTag);
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Could not make the folder"), folder);
    QFile::setPermissions(copied, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A new hidden folder beside `target`, only this user's.
QString makeStagingBeside(const QString& target) {
    QByteArray pattern =
        QFile::encodeName(QFileInfo(target).absolutePath() + QStringLiteral("/.parvolan-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throwFileSystemError(errno, QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

// Renames without ever replacing: an item that appeared at the target meanwhile stays.
void moveWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
        throwFileSystemError(errno, to);
}

void removeTree(const QString& folder) {
    QDir(folder).removeRecursively();
}

QString labelOf(const QList<RemoteEntry>& items) {
    if (items.size() == 1) {
        return paths::lastName(items.first().path);
    }
    return QStringLiteral("%1 items").arg(items.size());
}

} // namespace

struct FilesHandOffState {
    FilesHandOffOptions options;
    // Each copy takes the next number; only the copy holding the newest one is still wanted.
    qint64 generation = 0;
};

namespace {

using StatePtr = std::shared_ptr<FilesHandOffState>;

// The hub's clip carries the new stamp when it holds this device's items; another device's
// clip stays as it is.
void stampClip(const QPointer<PeerClipSlot>& slot, const std::shared_ptr<SecurePeerClient>& client,
               std::optional<qint64> stamp) {
    if (!slot || !slot->clip() || slot->clip()->client != client)
        return;
    slot->set(slot->clip()->withStamp(stamp));
}

// The hub's clip names `staged` as the copy for Files of its items when it holds this device's.
void attachStaging(const QPointer<PeerClipSlot>& slot, const std::shared_ptr<SecurePeerClient>& client,
                   const std::shared_ptr<StagedCopies>& staged) {
    if (!slot || !slot->clip() || slot->clip()->client != client)
        return;
    PeerClip clip = *slot->clip();
    clip.staged = staged;
    slot->set(std::move(clip));
}

// Ends the staged copies however the copy ends: a paste waiting for them then pulls itself.
struct StagingEnd {
    std::shared_ptr<StagedCopies> staged;
    ~StagingEnd() {
        staged->onProgress = nullptr;
        staged->done.complete(std::nullopt);
    }
};

QString cacheOf(const FilesHandOffOptions& options) {
    return options.cacheFolder.isEmpty() ? FilesHandOff::defaultCacheFolder() : options.cacheFolder;
}

// Pulls every item into `folder`; nothing when a newer copy took over or a pull failed (said
// through `notify` unless superseded).
// A paste waiting for the copies follows `staged`'s progress: the bytes of every item together.
Task<std::optional<QStringList>> pullAll(StatePtr state, std::shared_ptr<SecurePeerClient> client,
                                         QList<RemoteEntry> items, QString folder, qint64 generation,
                                         PullOptions pull, FilesHandOff::Notify notify,
                                         std::shared_ptr<StagedCopies> staged, qint64 bytes) {
    QStringList paths;
    qint64 before = 0;
    for (const RemoteEntry& item : items) {
        if (generation != state->generation)
            co_return std::nullopt;
        PullOptions one = pull;
        one.onProgress = [own = pull.onProgress, staged, before, bytes](qint64 got, qint64 total) {
            if (own)
                own(got, total);
            if (staged->onProgress)
                staged->onProgress(before + got, std::max(bytes, before + total));
        };
        try {
            const QString pulled = co_await pullFromPeer(client, item, folder, one);
            paths.append(pulled);
            before += item.directory ? 0 : item.size;
        } catch (...) {
            LoggingService::info(QStringLiteral("A copy for Files ended: ") +
                                     LogError(std::current_exception()).text,
                                 kFilesHandOffTag);
            if (generation == state->generation)
                notify(FilesHandOff::kNotReady, true);
            co_return std::nullopt;
        }
    }
    co_return paths;
}

Task<void> stage(StatePtr state, std::shared_ptr<SecurePeerClient> client, QList<RemoteEntry> items,
                 QString deviceName, FilesHandOff::Notify notify) {
    const qint64 generation = ++state->generation;
    const FilesHandOffOptions& options = state->options;
    qint64 bytes = 0;
    for (const RemoteEntry& item : items)
        if (!item.directory)
            bytes += item.size;
    const QString cache = cacheOf(options);
    const std::optional<QString> problem = co_await DiskRoom::problem(cache, bytes, options.storage);
    if (problem) {
        notify(*problem, true);
        co_return;
    }
    const QString text = QStringLiteral("Getting %1 from %2 for Files").arg(labelOf(items), deviceName);
    const std::optional<qint64> held = co_await options.clipboard.holdText(text);
    if (!held)
        co_return;
    stampClip(options.clip, client, std::nullopt);
    const auto staged = std::make_shared<StagedCopies>();
    attachStaging(options.clip, client, staged);
    const StagingEnd ending{staged};

    const QString copied = cache + QStringLiteral("/Copied");
    const QString folder = copied + QLatin1Char('/') + QString::number(generation);
    try {
        auto preparing = std::bind_front(&prepareCopies, copied, folder);
        co_await inWorker(std::move(preparing));
    } catch (...) {
        LoggingService::warning(QStringLiteral("The copies for Files have no folder"), kFilesHandOffTag,
                                std::current_exception());
        notify(FilesHandOff::kNotReady, true);
        co_return;
    }
    // The history names the device the copy came from, as the page that copied it does.
    PullOptions pull = options.pull;
    if (pull.device.isEmpty())
        pull.device = deviceName;
    const std::optional<QStringList> paths =
        co_await pullAll(state, client, items, folder, generation, pull, notify, staged, bytes);
    if (!paths || generation != state->generation)
        co_return;
    staged->done.complete(*paths);
    // Something the user copied meanwhile stays on the clipboard.
    const std::optional<qint64> now = co_await options.clipboard.changeCount();
    if (now != held)
        co_return;
    co_await options.clipboard.writeFiles(*paths);
    const std::optional<qint64> stamp = co_await options.clipboard.stamp();
    stampClip(options.clip, client, stamp);
    notify(paths->size() == 1 ? QStringLiteral("Ready to paste in Files")
                              : QStringLiteral("%1 items ready to paste in Files").arg(paths->size()),
           false);
}

Task<void> pullExactly(StatePtr state, std::shared_ptr<SecurePeerClient> client, RemoteEntry entry,
                       QString target, QString deviceName) {
    auto making = std::bind_front(&makeStagingBeside, target);
    const QString staging = co_await inWorker(std::move(making));
    std::exception_ptr failure;
    try {
        PullOptions pull = state->options.pull;
        if (pull.device.isEmpty())
            pull.device = deviceName;
        const QString pulled = co_await pullFromPeer(client, entry, staging, pull);
        auto moving = std::bind_front(&moveWithoutReplacing, pulled, target);
        co_await inWorker(std::move(moving));
    } catch (...) {
        failure = std::current_exception();
    }
    auto removing = std::bind_front(&removeTree, staging);
    co_await inWorker(std::move(removing));
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

FilesHandOff::FilesHandOff(FilesHandOffOptions options)
    : m_state(std::make_shared<FilesHandOffState>()) {
    m_state->options = std::move(options);
}

Task<void> FilesHandOff::stageForPaste(std::shared_ptr<SecurePeerClient> client, QList<RemoteEntry> items,
                                       QString deviceName, Notify notify) {
    return stage(m_state, std::move(client), std::move(items), std::move(deviceName), std::move(notify));
}

Task<void> FilesHandOff::pullTo(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString target,
                                QString deviceName) {
    return pullExactly(m_state, std::move(client), std::move(entry), std::move(target), std::move(deviceName));
}

QString FilesHandOff::defaultCacheFolder() {
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/parvolan");
}

} // namespace parvolan
