/*
 * Reads and changes the files of another device through a SecurePeerClient, and moves files
 * between that device and the local disk. Copies of a RemotePeerFiles share one State, and the
 * coroutines here hold their own pointer to it or to the client, so a call goes on even if the
 * object it was made on is gone. Single changes go through `change`, while an upload is planned
 * first, then makes its folders, then sends files in parallel lanes. `uploadAll` and `downloadAll`
 * wrap the transfers in a job row and turn failures into a result instead of an exception. Cached
 * previews are dropped after a change or an upload, whether it worked or not.
 */
#include "app/services/remote_files/remote_peer_files.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/free_file_name.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/features/files/remote_file_feeds.h"
#include "app/services/transfers/transfer_center.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace parvolan {

namespace {

const QString kFilesTag = QStringLiteral("RemotePeerFiles");

// A path without a slash is its own name; "/a/b" gives "b" and a path that ends in a slash gives
// an empty name.
QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The result is never empty: "/a/b" gives "/a", while "/a" and a bare "a" both give "/", so
// climbing ends at the root.
QString dirName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Avoids a doubled slash when the folder is "/" itself: "/" and "a" make "/a", "/x" and "a" make
// "/x/a".
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The slash added to the root keeps siblings out: "/ab" is not inside "/a", but "/a/b" and "/a"
// itself are.
bool inside(const QString& path, const QString& root) {
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// What the local side of an upload plan needs of the disk, read in a worker.
struct LocalWalk {
    // Per given path: whether it is a folder (links are not followed).
    QList<bool> folders;
    // Per given folder: its items below it as relative paths, with a folder flag; hidden ones
    // and everything below them left out.
    QHash<QString, QList<QPair<QString, bool>>> trees;
};

// Touches the disk for each item, so `plan` runs it in a worker. `folders` gets one flag per given
// path in the same order, which lets the caller read it by index; `trees` gets an entry only for
// real folders.
LocalWalk walkLocal(const QStringList& paths) {
    LocalWalk walk;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // isDir() follows links, so the second test is what keeps a given link to a folder from
        // being walked.
        const bool folder = info.isDir() && !info.isSymLink();
        walk.folders.append(folder);
        if (!folder)
            continue;
        QList<QPair<QString, bool>> items;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        const QDir base(path);
        while (it.hasNext()) {
            it.next();
            const QFileInfo item = it.fileInfo();
            const QString relative = base.relativeFilePath(item.filePath());
            const QStringList parts = relative.split(QLatin1Char('/'));
            // Hidden goes by a leading dot in any part of the relative path, so "a/.git/config" is
            // dropped because of its middle part. The given folder's own name is not part of that
            // path, so a folder such as ".notes" that was picked itself is still walked.
            if (std::any_of(parts.begin(), parts.end(), [](const QString& part) { return part.startsWith('.'); }))
                continue;
            // A link is sent as what it is, never followed into: a folder link is left out.
            if (item.isSymLink() && item.isDir())
                continue;
            items.append({relative, item.isDir() && !item.isSymLink()});
        }
        walk.trees.insert(path, items);
    }
    return walk;
}

// Answers one size per file in the given order, since the lanes look sizes up by the file's index.
// A file that is missing by now counts as 0 bytes.
QList<qint64> sizesOf(const QStringList& files) {
    QList<qint64> sizes;
    for (const QString& file : files)
        sizes.append(QFileInfo(file).size());
    return sizes;
}

} // namespace

// Shared by copies of the RemotePeerFiles and by running coroutines. `details` holds one completer
// per folder path, both while the question is open and after it was answered; a failure stays
// there too, until forgetDetails.
struct RemotePeerFiles::State {
    std::shared_ptr<SecurePeerClient> client;
    RemotePeerFilesOptions options;
    QHash<QString, toolkit::Completer<RemoteFolderMetrics>> details;

    void forgetPeeks() const {
        if (options.forgetPeeks)
            options.forgetPeeks();
    }
    // The name the history rows show: the hub's, else the one the link gave, else where the
    // device is reached; a row always tells which device it was.
    QString device() const {
        if (options.hubName) {
            if (const std::optional<QString> name = options.hubName(); name && !name->isEmpty())
                return *name;
        }
        if (const std::optional<QString>& linked = client->linkName(); linked && !linked->isEmpty())
            return *linked;
        return client->base().host();
    }
};

RemotePeerFiles::RemotePeerFiles(std::shared_ptr<SecurePeerClient> client, RemotePeerFilesOptions options)
    : m_state(std::make_shared<State>()) {
    m_state->client = std::move(client);
    m_state->options = std::move(options);
}

const std::shared_ptr<SecurePeerClient>& RemotePeerFiles::client() const { return m_state->client; }

QString RemotePeerFiles::fingerprint() const { return m_state->client->fingerprint(); }

bool RemotePeerFiles::closed() const { return m_state->client->closed(); }

bool RemotePeerFiles::sharesChosenFolders() const { return m_state->client->peerScope().has_value(); }

std::optional<QStringList> RemotePeerFiles::roots() const { return m_state->client->peerScope(); }

bool RemotePeerFiles::mayEdit() const { return m_state->client->permission() == PeerPermission::edit; }

// Sets the preview flag on a copy of the options, so later downloads that start from the shared
// ones are not turned into previews.
Task<void> RemotePeerFiles::previewCopy(QString path, QString localFile) const {
    const auto client = m_state->client;
    DownloadOptions options = m_state->options.download;
    options.preview = true;
    co_await parvolan::download(client, path, localFile, options);
}

RemoteStreamDevice RemotePeerFiles::streamDevice() const { return streamDeviceOf(m_state->client); }

// --- Reading ---------------------------------------------------------------------------------

Task<QList<RemoteEntry>> RemotePeerFiles::list(QString path) const {
    const auto state = m_state;
    QList<RemoteEntry> entries = co_await remoteList(state->client, path);
    // The order is asked for after the listing came back, so a switch made during the wait already
    // counts.
    const bool newest = state->options.newestFirst && state->options.newestFirst();
    co_return sorted(std::move(entries), newest);
}

// Folders come before files in both orders. Within each group it is either the later `modified`
// first (30 before 10) or the name without regard to case ("A.txt" before "b.txt"). The sort is
// stable, so entries that tie keep the order they were given in.
QList<RemoteEntry> RemotePeerFiles::sorted(QList<RemoteEntry> entries, bool newestFirst) {
    std::stable_sort(entries.begin(), entries.end(), [newestFirst](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.directory != b.directory)
            return a.directory;
        if (newestFirst)
            return a.modified > b.modified;
        return baseName(a.path).toLower() < baseName(b.path).toLower();
    });
    return entries;
}

QList<RemoteEntry> RemotePeerFiles::sorted(QList<RemoteEntry> entries) const {
    return sorted(std::move(entries), newestFirst());
}

bool RemotePeerFiles::newestFirst() const {
    return m_state->options.newestFirst && m_state->options.newestFirst();
}

// Takes the hub's name first, then the one in the storage answer. Unlike the State's `device()` it
// does not fall back to the link's name or the host, so the caller has to handle having no name.
std::optional<QString> RemotePeerFiles::deviceName(const std::optional<QJsonObject>& storage) const {
    if (m_state->options.hubName) {
        if (const std::optional<QString> name = m_state->options.hubName(); name && !name->isEmpty())
            return name;
    }
    if (storage) {
        const QJsonValue named = storage->value(QStringLiteral("deviceName"));
        if (named.isString() && !named.toString().trimmed().isEmpty())
            return named.toString();
    }
    return std::nullopt;
}

// Stricter than mayEdit, which looks at the permission alone: a closed client makes this false
// even when editing was granted.
bool RemotePeerFiles::editable() const {
    return m_state->client->permission() == PeerPermission::edit && !m_state->client->closed();
}

bool RemotePeerFiles::canAddTo(const QString& path) const {
    if (!editable())
        return false;
    // When the device shares chosen folders, "/" lies above them and takes no additions; without
    // such a scope "/" is a folder like others.
    return !m_state->client->peerScope() || path != QLatin1String("/");
}

// With chosen folders shared, going up must not leave them. For the root "/data/pics", the parent
// of "/data/pics/a" is "/data/pics", but the parent of "/data/pics" would be "/data", which is
// outside, so the answer is "/".
QString RemotePeerFiles::parentOf(const QString& path) const {
    const QString parent = dirName(path);
    const std::optional<QStringList>& roots = m_state->client->peerScope();
    if (!roots)
        return parent;
    for (const QString& root : *roots) {
        if (inside(parent, root))
            return parent;
    }
    return QStringLiteral("/");
}

// Decided from the path and the folder flag alone, without asking the device.
bool RemotePeerFiles::hasThumb(const RemoteEntry& entry) {
    if (entry.directory)
        return false;
    switch (FileKinds::kind(entry.path)) {
    case FileKind::image:
    case FileKind::video:
    case FileKind::audio:
    case FileKind::pdf:
    case FileKind::apk:
        return true;
    default:
        return false;
    }
}

// Asks the device once per path: the first caller sends the question, and later or simultaneous
// callers wait on the same completer. This relies on copies of a completer sharing one result.
Task<RemoteFolderMetrics> RemotePeerFiles::folderDetails(QString path) const {
    const auto state = m_state;
    if (const auto known = state->details.constFind(path); known != state->details.constEnd()) {
        // Copied out of the hash because forgetDetails may clear it while this coroutine waits.
        const toolkit::Completer<RemoteFolderMetrics> asked = *known;
        RemoteFolderMetrics metrics = co_await asked;
        co_return metrics;
    }
    toolkit::Completer<RemoteFolderMetrics> asking;
    // Stored before the first wait, so a second call that comes in meanwhile finds it and does not
    // ask again.
    state->details.insert(path, asking);
    try {
        const RemoteFolderMetrics metrics = co_await remoteFolderMetrics(state->client, path);
        asking.complete(metrics);
    } catch (...) {
        // Not rethrown here: the wait below raises it for this caller in the same way as for the
        // others waiting on the completer.
        asking.completeError(std::current_exception());
    }
    RemoteFolderMetrics metrics = co_await asking;
    co_return metrics;
}

void RemotePeerFiles::forgetDetails() const { m_state->details.clear(); }

void RemotePeerFiles::forgetPeeks() const { m_state->forgetPeeks(); }

// --- Changes ---------------------------------------------------------------------------------

Task<void> RemotePeerFiles::change(QString action, QJsonObject body) const {
    const auto state = m_state;
    std::exception_ptr failure;
    try {
        co_await remoteAction(state->client, action, body);
    } catch (...) {
        failure = std::current_exception();
    }
    state->forgetPeeks();
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> RemotePeerFiles::rename(QString path, QString name) const {
    QJsonObject body{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}};
    co_await change(QStringLiteral("rename"), body);
}

Task<void> RemotePeerFiles::newFolder(QString parent, QString name) const {
    QJsonObject body{{QStringLiteral("path"), parent}, {QStringLiteral("name"), name}};
    co_await change(QStringLiteral("mkdir"), body);
}

Task<void> RemotePeerFiles::trash(QString path) const {
    QJsonObject body{{QStringLiteral("path"), path}};
    co_await change(QStringLiteral("trash"), body);
}

Task<void> RemotePeerFiles::restore(QString id) const {
    QJsonObject body{{QStringLiteral("id"), id}};
    co_await change(QStringLiteral("restore"), body);
}

Task<QJsonArray> RemotePeerFiles::trashItems() const {
    const auto client = m_state->client;
    const QJsonObject answer = co_await client->json(QStringLiteral("/trash-list"));
    const QJsonValue items = answer.value(QStringLiteral("items"));
    // A missing "items" fails this test as well as one of another type, while an empty array is a
    // valid, empty trash.
    if (!items.isArray())
        throw PeerFormatException(QStringLiteral("The other device sent no trash list"));
    co_return items.toArray();
}

// --- Uploads ---------------------------------------------------------------------------------

QString RemotePeerFiles::uploadLabel(const QStringList& paths) {
    if (paths.size() == 1)
        return baseName(paths.first());
    const bool anyFolder = std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        const QFileInfo info(path);
        return info.isDir() && !info.isSymLink();
    });
    return QStringLiteral("%1 %2").arg(paths.size()).arg(anyFolder ? QStringLiteral("items") : QStringLiteral("files"));
}

// Works out what to create and where each file goes, without changing the device. A given file
// goes straight into `folder` under its own name; a given folder gets a free name there and brings
// its walked tree along.
Task<RemoteUploadPlan> RemotePeerFiles::plan(QStringList paths, QString folder) const {
    const auto state = m_state;
    auto walking = [paths] { return walkLocal(paths); };
    const LocalWalk walk = co_await inWorker(std::move(walking));
    RemoteUploadPlan plan;
    std::optional<QSet<QString>> taken;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths.at(i);
        if (!walk.folders.at(i)) {
            plan.files.append({path, folder});
            continue;
        }
        // The device folder is listed at most once, and not at all when only files were given.
        if (!taken) {
            const QList<RemoteEntry> there = co_await remoteList(state->client, folder);
            taken.emplace();
            for (const RemoteEntry& entry : there)
                taken->insert(baseName(entry.path).toLower());
        }
        const QString base = baseName(path);
        QString chosen = base;
        // Compared in lower case, so "pics" counts as taken when "Pics" is there. With "Pics" and
        // "Pics 2" present, n = 2 is taken and the folder becomes "Pics 3".
        for (int n = 2; taken->contains(chosen.toLower()); ++n)
            chosen = QStringLiteral("%1 %2").arg(base).arg(n);
        // Reserves the name for the rest of this plan, so two given folders that are both called
        // "Pics" do not end up in the same one.
        taken->insert(chosen.toLower());
        const QString root = joined(folder, chosen);
        plan.folders.append(root);
        for (const auto& [relative, isFolder] : walk.trees.value(path)) {
            const QString there = joined(root, relative);
            if (isFolder)
                plan.folders.append(there);
            else
                plan.files.append({QDir(path).filePath(relative), dirName(there)});
        }
    }
    // Fewer slashes first, so a parent is made before what lies in it: "/up/Pics" (2) comes before
    // "/up/Pics/a" (3). The disk walk promises no order of its own.
    std::stable_sort(plan.folders.begin(), plan.folders.end(),
                     [](const QString& a, const QString& b) { return a.count('/') < b.count('/'); });
    co_return plan;
}

namespace {

// What the lanes of one upload share. `files` and `sizes` run in parallel by index. `done` counts
// finished files, `sent` the bytes so far of each file still moving, and a file must be in only
// one of them at a time or it is counted twice.
struct UploadRun {
    std::shared_ptr<RemotePeerFiles::State> state;
    std::function<bool()> cancelled;
    RemotePeerFiles::Progress progress;
    QList<QPair<QString, QString>> files;
    QList<qint64> sizes;
    qint64 total = 0;
    qint64 done = 0;
    QHash<int, qint64> sent;
    int token = 0; // stands for the upload with the client's byte count

    qint64 moving() const { return std::accumulate(sent.begin(), sent.end(), qint64(0)); }
    bool stopped() const { return cancelled && cancelled(); }
    void report() const {
        if (progress)
            progress(done + moving(), total);
    }
};

} // namespace

Task<void> RemotePeerFiles::upload(QStringList paths, QString folder, std::function<bool()> cancelled,
                                   Progress progress) const {
    const auto state = m_state;
    // A copy, because the object this was called on may be gone after the first wait.
    const RemotePeerFiles self = *this;
    auto run = std::make_shared<UploadRun>();
    run->state = state;
    run->cancelled = std::move(cancelled);
    run->progress = std::move(progress);
    std::exception_ptr failure;
    try {
        const RemoteUploadPlan planned = co_await self.plan(paths, folder);
        for (const QString& made : planned.folders) {
            // Looked at before each folder. Folders made before a stop stay on the device.
            if (run->stopped())
                throw FileSystemException(kUploadStopped);
            QJsonObject body{{QStringLiteral("path"), dirName(made)}, {QStringLiteral("name"), baseName(made)}};
            // Goes to the device directly rather than through `change`, as the peeks are forgotten
            // once at the end of the upload.
            co_await remoteAction(state->client, QStringLiteral("mkdir"), body);
        }
        run->files = planned.files;
        QStringList locals;
        for (const auto& pair : planned.files)
            locals.append(pair.first);
        auto sizing = [locals] { return sizesOf(locals); };
        run->sizes = co_await inWorker(std::move(sizing));
        run->total = std::accumulate(run->sizes.begin(), run->sizes.end(), qint64(0));
        // Tells the caller the total before the first byte moves; it also reports when there are
        // only folders or empty files.
        if (run->progress)
            run->progress(0, run->total);
        // The token's address stands for this upload in each call, so the figure is replaced
        // rather than added to. It is set back to 0 at the end.
        state->client->bytesLeftFor(&run->token, run->total);
        // Sends the file at index i. The captures live in the closure and not in the coroutine's
        // frame, so the closure has to stay alive for as long as a lane runs.
        auto one = [run](int i, std::function<bool()> lanesFailed) -> Task<void> {
            const auto state = run->state;
            const QString file = run->files.at(i).first;
            const QString into = run->files.at(i).second;
            const qint64 size = run->sizes.at(i);
            QString jobId;
            if (state->options.transfers)
                jobId = state->options.transfers->begin(baseName(file), state->device(), VelkTransferDirection::sent, size);
            auto sentHere = std::make_shared<qint64>(0);
            run->sent.insert(i, 0);
            // A file ends early either when the lanes report a failure or when the caller cancels
            // the whole upload.
            auto stop = [run, lanesFailed] { return lanesFailed() || run->stopped(); };
            // `got` is the file's count so far, not a step, so it overwrites the last value: 10
            // and then 25 leaves 25.
            auto moved = [run, i, jobId, sentHere](qint64 got, qint64 all) {
                *sentHere = got;
                run->sent.insert(i, got);
                if (!jobId.isEmpty() && run->state->options.transfers)
                    run->state->options.transfers->update(jobId, got, all);
                // With a total of 100, 40 bytes in finished files and two files moving at 10 and
                // 5, this leaves 100 - (40 + 15) = 45.
                run->state->client->bytesLeftFor(&run->token, run->total - (run->done + run->moving()));
                run->report();
            };
            const std::function<bool()> stopTest = stop;
            const std::function<void(qint64, qint64)> onMoved = moved;
            const PeerSendOptions sendOptions = state->options.send;
            std::exception_ptr failed;
            try {
                co_await parvolan::upload(state->client, file, into, stopTest, onMoved, sendOptions);
            } catch (...) {
                failed = std::current_exception();
            }
            // Taken out before `done` grows below, so the file is not counted twice. After a
            // failure its partial bytes drop out of the progress; the row still shows them from
            // `sentHere`.
            run->sent.remove(i);
            if (failed) {
                if (!jobId.isEmpty() && state->options.transfers)
                    state->options.transfers->update(jobId, *sentHere, size, VelkTransferState::stopped);
                std::rethrow_exception(failed);
            }
            if (!jobId.isEmpty() && state->options.transfers)
                state->options.transfers->update(jobId, size, size, VelkTransferState::done);
            run->done += size;
            run->report();
        };
        const std::function<Task<void>(int, std::function<bool()>)> lanes = one;
        co_await inLanes(int(run->files.size()), lanes);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success, failure and stop alike, which is why the exception was kept aside:
    // otherwise the client would go on counting bytes that no longer come.
    state->client->bytesLeftFor(&run->token, 0);
    state->forgetPeeks();
    if (failure) {
        // A stop asked for while a file moved ends that file with the client's own words.
        if (run->stopped())
            throw FileSystemException(kUploadStopped);
        std::rethrow_exception(failure);
    }
}

// Runs `upload` as one job row and answers whether it worked. A failed or stopped upload gives
// false with its text in the row; an empty list is true and opens no row.
Task<bool> RemotePeerFiles::uploadAll(QStringList paths, QString folder, QString deviceLabel) const {
    if (paths.isEmpty())
        co_return true;
    const auto state = m_state;
    const RemotePeerFiles self = *this;
    const QString label = uploadLabel(paths);
    // Shared by the row's stop action, the upload's cancel test and the choice of end text.
    // Stopping only sets the flag; the upload ends at its next check.
    auto stopped = std::make_shared<bool>(false);
    TransferCenter* transfers = state->options.transfers;
    QString job;
    if (transfers)
        job = transfers->startJob(VelkTransferDirection::sent, QStringLiteral("Uploading to %1").arg(deviceLabel),
                                  label, [stopped] { *stopped = true; });
    const std::function<bool()> cancelled = [stopped] { return *stopped; };
    const Progress moved = [transfers, job](qint64 sent, qint64 total) {
        if (transfers)
            transfers->moveJob(job, sent, total);
    };
    try {
        co_await self.upload(paths, folder, cancelled, moved);
        if (transfers)
            transfers->endJob(job, VelkTransferState::done,
                              QStringLiteral("Uploaded %1 to %2").arg(label, deviceLabel));
        co_return true;
    } catch (...) {
        // The flag decides before the exception does, so a stop shows the stop text and is not
        // logged as a failure.
        const QString text = *stopped ? kUploadStopped : peerErrorText(std::current_exception());
        if (!*stopped)
            LoggingService::info(QStringLiteral("An upload failed: ") + LogError(std::current_exception()).text, kFilesTag);
        if (transfers)
            transfers->endJob(job, VelkTransferState::stopped, text, !*stopped);
    }
    co_return false;
}

// --- Downloads -------------------------------------------------------------------------------

Task<std::optional<QString>> RemotePeerFiles::downloadAll(QList<RemoteEntry> entries, QString folder,
                                                          QString folderLabel) const {
    if (entries.isEmpty())
        co_return std::nullopt;
    const auto state = m_state;
    TransferCenter* transfers = state->options.transfers;
    QString name = entries.size() == 1 ? baseName(entries.first().path)
                                       : QStringLiteral("%1 items").arg(entries.size());
    if (entries.size() == 1 && !entries.first().directory) {
        try {
            // The free name serves the row's label; the pull below is handed the entry and the
            // folder. A failure here is answered before a row exists, so the returned text is its
            // only trace.
            const QString free = co_await freeFileIn(folder, name);
            name = baseName(free);
        } catch (...) {
            co_return peerErrorText(std::current_exception());
        }
    }
    // One size per entry, corrected as the pulls report. A folder starts at 0, so the total can
    // grow: a 100-byte file and a folder begin at 100, and become 400 once the folder reports 300.
    auto sizes = std::make_shared<QList<qint64>>();
    for (const RemoteEntry& entry : entries)
        sizes->append(entry.directory ? 0 : entry.size);
    const auto sum = [sizes] { return std::accumulate(sizes->begin(), sizes->end(), qint64(0)); };
    auto stopped = std::make_shared<bool>(false);
    QString job;
    if (transfers)
        job = transfers->startJob(VelkTransferDirection::received, QStringLiteral("Downloading to %1").arg(folderLabel),
                                  name, [stopped] { *stopped = true; }, sum());
    qint64 done = 0;
    try {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // Catches a stop that came between two entries, before the next pull is set up.
            if (*stopped)
                throw FileSystemException(kDownloadCancelled);
            PullOptions pull;
            pull.device = state->device();
            pull.transfers = transfers;
            pull.download = state->options.download;
            pull.cancelled = [stopped] { return *stopped; };
            // `done` and `i` are captured by value, so they stay those of this entry. With 100
            // bytes finished earlier and 50 of this one, the row shows 150. A negative `all` means
            // no known total and leaves the earlier size in place.
            pull.onProgress = [sizes, i, done, transfers, job, sum](qint64 got, qint64 all) {
                if (all >= 0)
                    (*sizes)[i] = all;
                if (transfers)
                    transfers->moveJob(job, done + got, sum());
            };
            co_await pullFromPeer(state->client, entries.at(i), folder, pull);
            // Adds the size as last corrected by the progress calls, so a folder counts with what
            // it reported rather than its initial 0.
            done += sizes->at(i);
        }
        if (transfers)
            transfers->endJob(job, VelkTransferState::done, QStringLiteral("Saved to %1").arg(folderLabel));
        co_return std::nullopt;
    } catch (...) {
        // A stop replaces whatever text the exception carried, including the one thrown between
        // entries above. The last argument of endJob is true only when the end was not a stop.
        const QString text = *stopped ? kDownloadStopped : peerErrorText(std::current_exception());
        if (transfers)
            transfers->endJob(job, VelkTransferState::stopped, text, !*stopped);
        co_return text;
    }
}

} // namespace parvolan
