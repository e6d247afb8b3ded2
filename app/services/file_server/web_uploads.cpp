#include "app/services/file_server/web_uploads.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/security_utils.h"
#include "app/core/log/logging_service.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace parvolan {

namespace {

const QString kWebUploadsTag = QStringLiteral("WebUploads");
const QString kTempPrefix = QStringLiteral(".parvolan-upload-");
constexpr qint64 kPlaceholderSlackMs = 2000;
constexpr int kFreeNameTries = 1000;
// Upload bytes go to the disk in slices of this size. One large write makes the page cache take
// large runs of contiguous memory for it, and on a machine whose memory is full of cache, finding
// them (compacting memory) costs many times the copy itself; runs up to 32 KiB are ones the
// kernel hands out without compacting.
constexpr qint64 kWriteSlice = 32 * 1024;

// How far the combined file has come: the chunks 0 to appended - 1, `length` bytes in all.
struct UploadProgress {
    int appended = 0;
    qint64 length = 0;
};

// Every path goes through the full path check; a path it cannot place is refused as well.
QString checked(const QString& path) {
    const std::optional<QString> safe = SecurityUtils::validateAndSanitizePath(path, ConfigService::basePath());
    if (!safe)
        throw SecurityException(QStringLiteral("Invalid upload path"));
    return *safe;
}

bool existsNoFollow(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Size of a regular file at `path` (links not followed), or -1.
qint64 regularFileSize(const QString& path, qint64* modifiedMs = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    if (modifiedMs)
        *modifiedMs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return info.st_size;
}

// Writes a journal entry as the whole of `path`, forced to the disk: it must survive a crash.
// Chunks are not forced one by one: a crash loses the upload as a whole (the journal clears what
// is left), and the finished file is forced to the disk once, before the browser hears of it.
void writeJournalEntry(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemException(QStringLiteral("Could not write the upload"), path, file.error());
    if (::fsync(file.handle()) != 0)
        throw FileSystemException(QStringLiteral("Could not write the upload"), path, errno);
}

void removeUploadQuietly(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

class OpenFile {
public:
    OpenFile(const QString& path, int flags)
        : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666)) {}
    ~OpenFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }
    // Closes now, so a failed close is seen (some file systems report write errors only then).
    bool close() {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Appends `bytes` at `length`, the end of what is already there. A failed write cuts the file
// back to `length`, so a retry of the same chunk lands on a clean end and nothing half-written
// stays in the file.
void appendAt(int fd, const QString& path, qint64 length, const QByteArray& bytes) {
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 slice = std::min<qint64>(kWriteSlice, bytes.size() - done);
        const ssize_t wrote = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(slice), length + done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            while (::ftruncate(fd, length) != 0 && errno == EINTR) {
            }
            throw FileSystemException(QStringLiteral("Could not write the upload"), path, error);
        }
        done += wrote;
    }
}

QString chunkPath(const QString& temp, int index) {
    return temp + u'/' + QString::number(index);
}

QString combinedPath(const QString& temp) {
    return temp + QStringLiteral("/combined");
}

// Chunks that were waiting in their own files go onto the combined file once their turn comes.
void appendWaiting(int fd, const QString& temp, UploadProgress& at, const QSet<int>& received) {
    while (received.contains(at.appended)) {
        const QString path = chunkPath(temp, at.appended);
        QFile chunk(path);
        if (!chunk.open(QIODevice::ReadOnly))
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), path, chunk.error());
        const QByteArray bytes = chunk.readAll();
        if (chunk.error() != QFileDevice::NoError)
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), path, chunk.error());
        appendAt(fd, combinedPath(temp), at.length, bytes);
        removeUploadQuietly(path);
        at.length += bytes.size();
        ++at.appended;
    }
}

// Stores one chunk. The chunk whose turn it is goes straight onto the combined file, followed by
// the later ones that were waiting; one that comes early waits in its own file. The file is thus
// written once, and the last chunk leaves nothing to copy. `received` holds the chunks stored before.
UploadProgress storeChunkBytes(const QString& temp, int index, const QByteArray& bytes, UploadProgress at,
                               const QSet<int>& received) {
    if (index != at.appended) {
        const QString path = chunkPath(temp, index);
        OpenFile early(path, O_WRONLY | O_CREAT | O_TRUNC);
        if (early.fd() < 0)
            throw FileSystemException(QStringLiteral("Could not write the upload"), path, errno);
        appendAt(early.fd(), path, 0, bytes);
        if (!early.close())
            throw FileSystemException(QStringLiteral("Could not write the upload"), path, errno);
        return at;
    }
    const QString path = combinedPath(temp);
    OpenFile combined(path, O_WRONLY | O_CREAT);
    if (combined.fd() < 0)
        throw FileSystemException(QStringLiteral("Could not write the upload"), path, errno);
    appendAt(combined.fd(), path, at.length, bytes);
    at.length += bytes.size();
    ++at.appended;
    try {
        appendWaiting(combined.fd(), temp, at, received);
    } catch (const std::exception& e) {
        // This chunk is stored; the waiting ones stay in their files and are tried again at the end.
        LoggingService::warning(QStringLiteral("Waiting upload chunks not yet joined: ") +
                                    QString::fromUtf8(e.what()),
                                kWebUploadsTag);
    }
    if (!combined.close())
        throw FileSystemException(QStringLiteral("Could not write the upload"), path, errno);
    return at;
}

// Removes a folder and what is in it; links inside are removed, never followed.
void removeFolderQuietly(const QString& path) {
    if (path.isEmpty())
        return;
    QFileInfo info(path);
    if (info.isSymLink()) {
        removeUploadQuietly(path);
        return;
    }
    QDir(path).removeRecursively();
}

// A temporary folder of ours: absolute, normal, named with our prefix, in a folder that passes
// the path check as it is.
bool ownTempFolder(const QString& temp) {
    if (!QDir::isAbsolutePath(temp) || QDir::cleanPath(temp) != temp)
        return false;
    const QFileInfo info(temp);
    if (!info.fileName().startsWith(kTempPrefix))
        return false;
    try {
        return checked(info.path()) == info.path();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Journal names a folder out of reach: ") +
                                    QString::fromUtf8(e.what()),
                                kWebUploadsTag);
        return false;
    }
}

// The placeholder of a journal entry: beside the temporary folder, under a valid name.
bool heldName(const QString& target, const QString& temp) {
    const QFileInfo info(target);
    if (info.path() != QFileInfo(temp).path())
        return false;
    const QString name = info.fileName();
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    try {
        if (SecurityUtils::validateFileName(name) != name)
            return false;
        return checked(target) == target;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Journal names a file out of reach: ") +
                                    QString::fromUtf8(e.what()),
                                kWebUploadsTag);
        return false;
    }
}

qint64 modifiedMs(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

struct JournalLeftover {
    QString entry;
    QString temp;
    QString target;
};

// One journal entry against the clock: whether it was removed.
bool sweepEntry(const QString& entry, qint64 nowMs, qint64 quietMs, const QSet<QString>& liveTargets) {
    QFile file(entry);
    QJsonObject object;
    if (file.open(QIODevice::ReadOnly))
        object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    file.close();
    const QJsonValue tempValue = object.value(u"temp");
    const QJsonValue targetValue = object.value(u"target");
    const QString temp = tempValue.toString();
    if (!tempValue.isString() || !targetValue.isString() || !ownTempFolder(temp) || !QFileInfo(temp).isDir() ||
        QFileInfo(temp).isSymLink()) {
        removeUploadQuietly(entry);
        return true;
    }
    const qint64 entryTime = modifiedMs(entry);
    const qint64 latest = std::max({entryTime, modifiedMs(temp), modifiedMs(temp + QStringLiteral("/combined"))});
    if (nowMs - latest <= quietMs)
        return false;
    const QString target = targetValue.toString();
    qint64 placeholderTime = 0;
    if (heldName(target, temp) && !liveTargets.contains(target) && regularFileSize(target, &placeholderTime) == 0 &&
        placeholderTime <= entryTime + kPlaceholderSlackMs)
        removeUploadQuietly(target);
    removeFolderQuietly(temp);
    removeUploadQuietly(entry);
    return true;
}

} // namespace

static QString candidateName(const QString& name, int i) {
    if (i == 0)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    return QStringLiteral("%1(%2)%3").arg(base).arg(i).arg(extension);
}

// Reserves a free name in `folder` as a new empty file, created exclusively so two uploads of
// the same name at the same moment never share it.
QString reserveUploadName(const QString& folder, const QString& name) {
    for (int i = 0; i < kFreeNameTries; ++i) {
        const QString path = folder + u'/' + candidateName(name, i);
        if (existsNoFollow(path))
            continue;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
    }
    throw FileSystemException(QStringLiteral("No free file name"), folder);
}


// One operation's turn in the serial queue: the next waiting operation runs once it ends.
class WebUploads::Turn {
public:
    explicit Turn(WebUploads* owner)
        : m_owner(owner)
        , m_alive(owner->m_alive) {}
    ~Turn() {
        if (*m_alive)
            m_owner->leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    WebUploads* m_owner;
    std::shared_ptr<bool> m_alive;
};

WebUploads::WebUploads(WebUploadsOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    if (!m_options.journal.isEmpty()) {
        startDetached(
            [](WebUploads* self, std::shared_ptr<bool> alive) -> Task<void> {
                co_await self->sweepJournal();
                if (*alive)
                    self->watch();
            }(this, m_alive),
            kWebUploadsTag);
    }
}

WebUploads::~WebUploads() {
    *m_alive = false;
}

QDateTime WebUploads::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

Task<void> WebUploads::enter() {
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    toolkit::Completer<void> turn;
    m_waiting.push_back([turn]() mutable { turn.complete(); });
    co_await turn;
}

void WebUploads::leave() {
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The queue stays busy: the turn passes straight to the next operation, on the next loop turn
    // so the one ending unwinds first.
    std::function<void()> next = std::move(m_waiting.front());
    m_waiting.pop_front();
    QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
}

void WebUploads::report(const Upload& upload, qint64 total, WebUploadState state) const {
    if (m_options.updateTransfer && !upload.transferId.isEmpty())
        m_options.updateTransfer(upload.transferId, upload.bytes, total, state);
}

Task<QJsonObject> WebUploads::writeChunk(QString root, QByteArray bytes, QString uploadId, int index, QString fileName,
                                         QString owner, QString relativeFolder, int total) {
    co_await enter();
    Turn turn(this);
    QJsonObject result = co_await storeChunk(std::move(root), std::move(bytes), std::move(uploadId), index,
                                             std::move(fileName), std::move(owner), std::move(relativeFolder), total);
    co_return result;
}

Task<QJsonObject> WebUploads::storeChunk(QString root, QByteArray bytes, QString uploadId, int index, QString fileName,
                                         QString owner, QString relativeFolder, int total) {
    if (owner.isEmpty() || uploadId.isEmpty() || uploadId.size() > 256 || total < 1 || total > kChunksLimit ||
        index < 0 || index >= total || bytes.size() > kChunkLimit)
        throw WebUploadRefused("Invalid upload chunk");
    bool nameOk = !fileName.isEmpty() && fileName != u"." && fileName != u".." && !fileName.contains(u'/') &&
                  !fileName.contains(u'\\');
    if (nameOk) {
        try {
            nameOk = SecurityUtils::validateFileName(fileName) == fileName;
        } catch (const SecurityException&) {
            nameOk = false;
        }
    }
    if (!nameOk)
        throw WebUploadRefused("Invalid file name");
    const QString relative = QString(relativeFolder).replace(u'\\', u'/');
    if (relative.startsWith(u'/'))
        throw WebUploadRefused("Invalid upload folder");
    QStringList segments;
    for (const QString& segment : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"." || segment == u"..")
            throw WebUploadRefused("Invalid upload folder");
        segments << segment;
    }
    auto placeWork = [root, segments, fileName] {
        const QString checkedRoot = checked(root);
        const QString folder = checked(segments.isEmpty() ? checkedRoot : checkedRoot + u'/' + segments.join(u'/'));
        checked(folder + u'/' + fileName);
        return folder;
    };
    const QString folder = co_await inWorker(std::move(placeWork));
    co_await expire();

    const QString key = owner + u':' + uploadId;
    std::shared_ptr<Upload> upload = m_uploads.value(key);
    if (upload && (upload->folder != folder || upload->name != fileName || upload->total != total))
        throw WebUploadRefused("Upload details changed");
    if (!upload) {
        upload = co_await begin(folder, fileName, total);
        m_uploads.insert(key, upload);
        watch();
    }
    upload->lastActivity = now();
    if (!upload->received.contains(index)) {
        const QString temp = upload->temp;
        const UploadProgress before{upload->appended, upload->combinedLength};
        const QSet<int> received = upload->received;
        auto writeWork = [temp, index, bytes, before, received] {
            return storeChunkBytes(temp, index, bytes, before, received);
        };
        const UploadProgress after = co_await inWorker(std::move(writeWork));
        upload->appended = after.appended;
        upload->combinedLength = after.length;
        upload->received.insert(index);
        upload->bytes += bytes.size();
        report(*upload, 0, WebUploadState::moving);
    }
    QJsonObject result{{QStringLiteral("success"), true},
                       {QStringLiteral("chunk"), index},
                       {QStringLiteral("received"), static_cast<int>(upload->received.size())},
                       {QStringLiteral("total"), total},
                       {QStringLiteral("completed"), false},
                       {QStringLiteral("uploadId"), uploadId}};
    if (upload->received.size() == total) {
        m_uploads.remove(key);
        std::optional<QString> path;
        std::exception_ptr failure;
        try {
            path = co_await assemble(upload);
        } catch (const std::exception& e) {
            failure = std::current_exception();
            LoggingService::warning(QStringLiteral("Upload assembly failed: ") + QString::fromUtf8(e.what()),
                                    kWebUploadsTag);
        }
        if (failure) {
            co_await discard(upload);
            std::rethrow_exception(failure);
        }
        result.insert(QStringLiteral("completed"), true);
        result.insert(QStringLiteral("path"), *path);
        watch();
    }
    co_return result;
}

Task<std::shared_ptr<WebUploads::Upload>> WebUploads::begin(QString folder, QString name, int total) {
    if (m_uploads.size() >= kUnfinishedLimit)
        throw FileSystemException(QStringLiteral("Too many unfinished uploads"));
    struct Reserved {
        QString target;
        QString temp;
        QString entry;
    };
    static std::atomic<int> entryCounter{0};
    const QString journal = m_options.journal;
    const qint64 stamp = now().toMSecsSinceEpoch() * 1000;
    auto reserveWork = [folder, name, journal, stamp] {
        if (!QDir().mkpath(folder))
            throw FileSystemException(QStringLiteral("Could not create the upload folder"), folder);
        Reserved out;
        out.target = reserveUploadName(folder, name);
        QTemporaryDir temp(folder + u'/' + kTempPrefix + QStringLiteral("XXXXXX"));
        if (!temp.isValid()) {
            removeUploadQuietly(out.target);
            throw FileSystemException(QStringLiteral("Could not create the upload folder"), folder);
        }
        temp.setAutoRemove(false);
        out.temp = temp.path();
        if (!journal.isEmpty()) {
            // Written aside and renamed: a sweep never reads a half-written entry.
            QDir().mkpath(journal);
            const QString entry = QStringLiteral("%1/%2-%3-%4.json")
                                      .arg(journal)
                                      .arg(stamp)
                                      .arg(::getpid())
                                      .arg(entryCounter.fetch_add(1));
            const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("temp"), out.temp},
                                                              {QStringLiteral("target"), out.target}})
                                        .toJson(QJsonDocument::Compact);
            try {
                writeJournalEntry(entry + QStringLiteral(".part"), json);
                if (::rename(QFile::encodeName(entry + QStringLiteral(".part")).constData(),
                             QFile::encodeName(entry).constData()) != 0)
                    throw FileSystemException(QStringLiteral("Could not write the upload journal"), entry, errno);
            } catch (const std::exception&) {
                // Nothing of a begun upload is left behind when its journal entry cannot be written.
                removeUploadQuietly(entry + QStringLiteral(".part"));
                removeFolderQuietly(out.temp);
                removeUploadQuietly(out.target);
                throw;
            }
            out.entry = entry;
        }
        return out;
    };
    const Reserved reserved = co_await inWorker(std::move(reserveWork));
    auto upload = std::make_shared<Upload>();
    upload->folder = folder;
    upload->name = name;
    upload->total = total;
    upload->target = reserved.target;
    upload->temp = reserved.temp;
    upload->journalEntry = reserved.entry;
    upload->lastActivity = now();
    if (m_options.beginTransfer)
        upload->transferId = m_options.beginTransfer(name);
    co_return upload;
}

Task<QString> WebUploads::assemble(std::shared_ptr<Upload> upload) {
    const QString temp = upload->temp;
    const QString target = upload->target;
    const int total = upload->total;
    const UploadProgress progress{upload->appended, upload->combinedLength};
    const QSet<int> received = upload->received;
    auto work = [temp, target, total, progress, received] {
        const QString path = combinedPath(temp);
        OpenFile combined(path, O_WRONLY | O_CREAT);
        if (combined.fd() < 0)
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), path, errno);
        UploadProgress at = progress;
        appendWaiting(combined.fd(), temp, at, received);
        if (at.appended != total)
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), path);
        // The finished file is forced to the disk once, before it takes the reserved name: the
        // browser is told it is saved only when it is.
        if (::ftruncate(combined.fd(), at.length) != 0 || ::fsync(combined.fd()) != 0 || !combined.close())
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), path, errno);
        // The placeholder must still be ours and empty: something written there meanwhile stays.
        if (checked(target) != target || regularFileSize(target) != 0)
            throw FileSystemException(QStringLiteral("Upload destination changed"), target);
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
            throw FileSystemException(QStringLiteral("Could not assemble the upload"), target, errno);
    };
    co_await inWorker(std::move(work));
    const QString entry = upload->journalEntry;
    auto tidyWork = [entry, temp] {
        if (!entry.isEmpty())
            removeUploadQuietly(entry);
        removeFolderQuietly(temp);
    };
    co_await inWorker(std::move(tidyWork));
    upload->journalEntry.clear();
    report(*upload, upload->bytes, WebUploadState::done);
    co_return target;
}

Task<void> WebUploads::discard(std::shared_ptr<Upload> upload) {
    report(*upload, 0, WebUploadState::stopped);
    const QString target = upload->target;
    const QString temp = upload->temp;
    const QString entry = upload->journalEntry;
    auto work = [target, temp, entry] {
        if (regularFileSize(target) == 0)
            removeUploadQuietly(target);
        removeFolderQuietly(temp);
        if (!entry.isEmpty())
            removeUploadQuietly(entry);
    };
    try {
        co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not drop an upload: ") + QString::fromUtf8(e.what()),
                                kWebUploadsTag);
    }
}

Task<void> WebUploads::cancel(QString root, QString owner, QString uploadId, QString name) {
    co_await enter();
    Turn turn(this);
    auto rootWork = [root] { return checked(root); };
    const QString checkedRoot = co_await inWorker(std::move(rootWork));
    const QString prefix = owner + u':';
    QList<std::shared_ptr<Upload>> dropped;
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        const Upload& upload = **it;
        const bool mine = it.key().startsWith(prefix);
        const bool matches = uploadId.isEmpty() ? upload.name == name : it.key() == prefix + uploadId;
        const bool inside = upload.folder == checkedRoot || upload.folder.startsWith(checkedRoot + u'/');
        if (mine && matches && inside) {
            dropped << *it;
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& upload : dropped)
        co_await discard(upload);
    watch();
}

Task<void> WebUploads::close() {
    co_await enter();
    Turn turn(this);
    m_timer.reset();
    m_leftovers = false;
    const QList<std::shared_ptr<Upload>> all = m_uploads.values();
    m_uploads.clear();
    for (const auto& upload : all)
        co_await discard(upload);
}

Task<void> WebUploads::expire() {
    const QDateTime at = now();
    QList<std::shared_ptr<Upload>> idle;
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        if ((*it)->lastActivity.secsTo(at) > m_options.idleLimit.count()) {
            LoggingService::info(QStringLiteral("Upload idle too long, dropped: ") + (*it)->name,
                                 kWebUploadsTag);
            idle << *it;
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& upload : idle)
        co_await discard(upload);
}

Task<void> WebUploads::sweepJournal() {
    co_await enter();
    Turn turn(this);
    co_await sweepJournalNow();
}

Task<void> WebUploads::sweepJournalNow() {
    if (m_options.journal.isEmpty())
        co_return;
    QSet<QString> liveEntries;
    QSet<QString> liveTargets;
    for (const auto& upload : std::as_const(m_uploads)) {
        liveEntries.insert(QDir::cleanPath(upload->journalEntry));
        liveTargets.insert(upload->target);
    }
    const QString journal = m_options.journal;
    const qint64 nowMs = now().toMSecsSinceEpoch();
    const qint64 quietMs = static_cast<qint64>(m_options.idleLimit.count()) * 1000;
    auto work = [journal, liveEntries, liveTargets, nowMs, quietMs] {
        const QFileInfo info(journal);
        if (!info.isDir() || info.isSymLink())
            return false;
        bool kept = false;
        const QFileInfoList entries =
            QDir(journal).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (liveEntries.contains(path))
                continue;
            if (!sweepEntry(path, nowMs, quietMs, liveTargets))
                kept = true;
        }
        return kept;
    };
    // The pass runs on a worker; the uploads may be dropped (the program ends) before it is back.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const bool leftovers = co_await inWorker(std::move(work));
        if (*alive)
            m_leftovers = leftovers;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Upload journal pass failed: ") + QString::fromUtf8(e.what()),
                                kWebUploadsTag);
    }
}

void WebUploads::watch() {
    if (m_uploads.isEmpty() && !m_leftovers) {
        m_timer.reset();
        return;
    }
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_options.tickEvery);
    QTimer* const current = m_timer.get();
    connect(current, &QTimer::timeout, this, [this, current] {
        if (m_timer.get() == current)
            startDetached(tick(), kWebUploadsTag);
    });
    m_timer->start();
}

Task<void> WebUploads::tick() {
    co_await enter();
    Turn turn(this);
    const std::shared_ptr<bool> alive = m_alive;
    co_await expire();
    if (!*alive)
        co_return;
    co_await sweepJournalNow();
    if (*alive)
        watch();
}

} // namespace parvolan
