/*
 * Packs lists of files into ZIP archives as background jobs, each with a record its owner can
 * poll, fetch from or cancel. start tests the owner's limit and the disk room, makes a temporary
 * folder and detaches run, which has writeZip pack in a worker and then settles the status and the
 * expiry timer. The job maps stay on the interface thread; the worker shares just the Job, through
 * an atomic flag and a mutex. A job leaves the map through drop alone. start waits for a running
 * sweep before it makes a folder.
 */
#include "app/services/file_server/web_archives.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/disk_room.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kWebArchivesTag = QStringLiteral("FileServerService");
// Upper bound of each read and write. Cancellation is tested once per piece, so a larger value
// makes a cancel slower to act.
constexpr qsizetype kReadPiece = 1024 * 1024;

// archive_write_free also closes an archive that is still open, so leaving writeZip early by
// return or throw releases the ZIP file too.
struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
// Closes the source at the end of each pass of the file loop, also on continue, return and throw;
// a failed open leaves -1, which is skipped.
struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void failed(archive* a, const QString& path) {
    throw FileSystemException(QStringLiteral("Could not write the archive: ") + QString::fromUtf8(archive_error_string(a)), path);
}

// The test for an empty name matters: QDir takes an empty path for the current directory, which
// would then be deleted.
void removeFolder(const QString& folder) {
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

} // namespace

// Held by shared_ptr in the map and in the worker, so packing can end in good order after drop has
// taken the job out. owner, folder, file and total are set before the worker starts and not
// written again, hence read without the lock.
struct WebArchives::Job {
    QString owner;
    QString folder;
    QString file;
    int total = 0;
    // Set by drop, polled by writeZip between pieces.
    std::atomic<bool> cancelled{false};
    mutable std::mutex lock; // guards done and current, which the worker writes
    int done = 0;
    QString current;
    // Interface thread only: "creating", "completed", "error" or "cancelled".
    QString status = QStringLiteral("creating");
    QString error;
    // Null until run has settled the job; destroying it stops the countdown.
    std::unique_ptr<QTimer> expiry;
};

WebArchives::WebArchives(WebArchivesOptions options)
    : m_options(std::move(options)) {}

// The flag goes down first: start and run keep their own pointer to it and test it after each
// wait, before they touch a member again.
WebArchives::~WebArchives() {
    *m_alive = false;
    const QStringList ids = m_jobs.keys();
    for (const QString& id : ids)
        drop(id);
}

// True means the ZIP was closed without error. A source that cannot be opened or is no regular
// file is logged and left out, while a later read error throws. A partial ZIP stays on disk after
// false or a throw; run's worker removes it with its folder.
bool WebArchives::writeZip(const QString& zipPath, const QList<ArchiveSource>& files, const std::function<bool()>& cancelled,
                           const std::function<void(int, const QString&)>& progress) {
    std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK)
        failed(zip.get(), zipPath);
    if (archive_write_open_filename(zip.get(), QFile::encodeName(zipPath).constData()) != ARCHIVE_OK)
        failed(zip.get(), zipPath);
    QByteArray buffer(kReadPiece, Qt::Uninitialized);
    for (int i = 0; i < files.size(); ++i) {
        if (cancelled())
            return false;
        const ArchiveSource& source = files[i];
        // Told before the file is packed, so i counts the files already passed: at the third of
        // four it is 2, which progress shows as 50 percent.
        progress(i, source.entryName);
        // The walk left links out; a file swapped for one since is not followed either.
        FdClose input{::open(QFile::encodeName(source.path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        // Asks the open descriptor, not the path, so type, size and time belong to the very file
        // that is read.
        struct stat info {};
        if (input.fd < 0 || ::fstat(input.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            LoggingService::warning(QStringLiteral("Left out of the archive: ") + source.path,
                                    kWebArchivesTag);
            continue;
        }
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), source.entryName.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), info.st_size);
        archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, 0);
        // libarchive's worse results are lower numbers, so a mere warning lets the entry go on and
        // anything below it throws.
        if (archive_write_header(zip.get(), entry.get()) < ARCHIVE_WARN)
            failed(zip.get(), zipPath);
        // Exactly the announced size is written, even when the file grows or shrinks meanwhile.
        qint64 left = info.st_size;
        while (left > 0) {
            if (cancelled())
                return false;
            // Capped at what the header still promises, so bytes appended since fstat are not
            // read.
            const ssize_t got = ::read(input.fd, buffer.data(), size_t(std::min<qint64>(left, kReadPiece)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileSystemException(QStringLiteral("Could not read a file for the archive"), source.path, errno);
            // The file ended early, and zeros make up the rest. With 3 MiB announced and 1 MiB
            // present, one piece is copied and two passes through here add 1 MiB of zeros each.
            if (got == 0) {
                std::fill(buffer.begin(), buffer.end(), '\0');
                const qint64 pad = std::min<qint64>(left, kReadPiece);
                if (archive_write_data(zip.get(), buffer.constData(), size_t(pad)) < 0)
                    failed(zip.get(), zipPath);
                left -= pad;
                continue;
            }
            if (archive_write_data(zip.get(), buffer.constData(), size_t(got)) < 0)
                failed(zip.get(), zipPath);
            left -= got;
        }
    }
    // Closing writes the ZIP's central directory, so a full disk may show only now; the deleter
    // would swallow that error.
    if (archive_write_close(zip.get()) != ARCHIVE_OK)
        failed(zip.get(), zipPath);
    progress(int(files.size()), QString());
    return true;
}

// Does not ask whether a job uses a folder, so no new one may be made meanwhile. A folder that
// cannot be removed is logged and the rest still go.
int WebArchives::sweepFolder(const QString& root) {
    int removed = 0;
    const QStringList names = QDir(root).entryList({QString::fromLatin1(kFolderPrefix) + u'*'},
                                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = root + u'/' + name;
        struct stat info {};
        // Only this user's own folders, and never through a link.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        if (QDir(path).removeRecursively()) {
            LoggingService::debug(QStringLiteral("Deleted temp directory: ") + path, kWebArchivesTag);
            ++removed;
        } else {
            LoggingService::warning(QStringLiteral("Failed to delete temp directory: ") + path,
                                    kWebArchivesTag);
        }
    }
    return removed;
}

// The arguments come by value because the coroutine needs them after its waits, when the caller's
// own may be gone.
Task<std::variant<QString, ArchiveRefusal>> WebArchives::start(QString owner, QList<ArchiveSource> files,
                                                                QString archiveName) {
    if (!m_options.tempRoot)
        co_return ArchiveRefusal::failed;
    const std::shared_ptr<bool> alive = m_alive;
    // A folder made while a sweep runs would be taken for a leftover and removed under the job.
    while (m_sweeping && !m_sweeping->isCompleted()) {
        // Copied, since another sweep may replace m_sweeping during the wait; the loop then tests
        // the newer one.
        const toolkit::Completer<void> sweeping = *m_sweeping;
        co_await sweeping;
        if (!*alive)
            co_return ArchiveRefusal::failed;
    }
    // Each job reads whole folders and fills the disk with their copy: a browser gets only so
    // many at once.
    const auto making = std::count_if(m_jobs.cbegin(), m_jobs.cend(), [&](const std::shared_ptr<Job>& job) {
        return job->owner == owner && job->status == u"creating";
    });
    // Jobs being packed and jobs still waiting for a folder count together: with a limit of 2, one
    // of each refuses the third request.
    if (making + m_startingOf.value(owner) >= m_options.makingPerOwner)
        co_return ArchiveRefusal::busy;
    // Counted from here, so that requests sent together cannot all pass the test above.
    m_startingOf[owner] += 1;
    // Copied out so that the worker's lambda does not reach into this object, which may be gone
    // before it ends.
    const std::function<QString()> tempRoot = m_options.tempRoot;
    const auto freeBytes = m_options.freeBytes;
    auto preparing = inWorker([tempRoot, freeBytes, files]() -> std::optional<QString> {
        const QString root = tempRoot();
        // The archive holds the files about whole (stored or barely smaller); it may not take
        // the room the system keeps for itself.
        qint64 needed = 0;
        // Counts as writeZip packs: links and whatever is no regular file add nothing.
        for (const ArchiveSource& file : files) {
            struct stat info {};
            if (::lstat(QFile::encodeName(file.path).constData(), &info) == 0 && S_ISREG(info.st_mode))
                needed += info.st_size;
        }
        // Stays empty when the free space is unknown; the job is then let through.
        std::optional<qint64> available;
        if (freeBytes) {
            available = freeBytes(root);
        } else {
            const QStorageInfo storage(root);
            if (storage.isValid())
                available = storage.bytesAvailable();
        }
        if (available && needed > *available - DiskRoom::kReserveBytes)
            return std::nullopt;
        QTemporaryDir folder(root + u'/' + QString::fromLatin1(kFolderPrefix) + QStringLiteral("XXXXXX"));
        if (!folder.isValid())
            throw FileSystemException(QStringLiteral("Could not make a folder for the archive"), folder.path());
        // Otherwise the folder would vanish with this local object, before packing begins.
        folder.setAutoRemove(false);
        return folder.path();
    });
    // Three outcomes: an exception sets failed, an empty value means no room, a path is the new
    // folder.
    std::optional<QString> made;
    bool failed = false;
    try {
        made = co_await std::move(preparing);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("No folder for an archive"), kWebArchivesTag, e);
        failed = true;
    }
    // No job owns the folder yet, so it is removed here, and no member is touched.
    if (!*alive) {
        if (made)
            removeFolder(*made);
        co_return ArchiveRefusal::failed;
    }
    // Given back on failure too, or the owner would stay busy. No wait lies between here and the
    // insert into m_jobs, so the new job does not slip out of the count.
    if (--m_startingOf[owner] <= 0)
        m_startingOf.remove(owner);
    if (failed)
        co_return ArchiveRefusal::failed;
    if (!made) {
        LoggingService::warning(QStringLiteral("No room for an archive of %1 files").arg(files.size()), kWebArchivesTag);
        co_return ArchiveRefusal::noRoom;
    }
    const QString folder = *made;
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    auto job = std::make_shared<Job>();
    job->owner = owner;
    job->folder = folder;
    job->file = folder + u'/' + archiveName;
    job->total = int(files.size());
    m_jobs.insert(id, job);
    m_latestOf.insert(owner, id);
    startDetached(run(id, job, std::move(files)), kWebArchivesTag);
    co_return id;
}

Task<void> WebArchives::run(QString id, std::shared_ptr<Job> job, QList<ArchiveSource> files) {
    // Job and files are captured by value, so packing does not depend on this object.
    auto packing = inWorker([job, files] {
        try {
            const bool whole = writeZip(job->file, files, [job] { return job->cancelled.load(); },
                                        [job](int done, const QString& current) {
                                            const std::lock_guard<std::mutex> held(job->lock);
                                            job->done = done;
                                            job->current = current;
                                        });
            if (!whole)
                removeFolder(job->folder);
            return whole;
        } catch (...) {
            // The folder goes before the exception reaches run, thus before the page can read
            // "error".
            LoggingService::warning(QStringLiteral("Archive not made; its folder is removed: ") + job->folder,
                                    kWebArchivesTag);
            removeFolder(job->folder);
            throw;
        }
    });
    const std::shared_ptr<bool> alive = m_alive;
    bool whole = false;
    QString error;
    try {
        whole = co_await std::move(packing);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error creating ZIP archive"), kWebArchivesTag, e);
        error = QString::fromUtf8(e.what());
    }
    // drop may have taken the job during the wait; it must then get no status and no timer. The
    // flag is tested first because m_jobs belongs to the object.
    if (!*alive || !m_jobs.contains(id))
        co_return;
    std::chrono::milliseconds keep = m_options.keepFailed;
    if (!error.isEmpty()) {
        job->status = QStringLiteral("error");
        job->error = error;
    } else if (!whole) {
        job->status = QStringLiteral("cancelled");
    } else {
        job->status = QStringLiteral("completed");
        LoggingService::info(QStringLiteral("ZIP archive ready: %1 files").arg(job->total), kWebArchivesTag);
        keep = m_options.keepReady;
    }
    // A failed job's folder is already gone; its state stays only for the page to read.
    job->expiry = std::make_unique<QTimer>();
    job->expiry->setSingleShot(true);
    // Captures the id, not the job: a job held by its own timer would never be freed.
    QObject::connect(job->expiry.get(), &QTimer::timeout, [this, id] { drop(id); });
    job->expiry->start(keep);
}

// An unknown id and another owner's job get the same idle answer, so nobody learns of a stranger's
// job.
QJsonObject WebArchives::progress(const QString& owner, const QString& id) const {
    const QString asked = id.isEmpty() ? m_latestOf.value(owner) : id;
    const std::shared_ptr<Job> job = m_jobs.value(asked);
    if (!job || job->owner != owner)
        return {{QStringLiteral("zipId"), QJsonValue::Null},
                {QStringLiteral("progress"), 0.0},
                {QStringLiteral("status"), QStringLiteral("idle")},
                {QStringLiteral("totalFiles"), 0},
                {QStringLiteral("processedFiles"), 0},
                {QStringLiteral("currentFile"), QString()}};
    int done = 0;
    QString current;
    {
        // Both are copied under one lock, so the count and the name belong together.
        const std::lock_guard<std::mutex> held(job->lock);
        done = job->done;
        current = job->current;
    }
    // A job without files shows 100 instead of dividing by zero; 3 of 8 files give 37.5.
    QJsonObject state{{QStringLiteral("zipId"), asked},
                      {QStringLiteral("progress"), job->total > 0 ? 100.0 * done / job->total : 100.0},
                      {QStringLiteral("status"), job->status},
                      {QStringLiteral("totalFiles"), job->total},
                      {QStringLiteral("processedFiles"), done},
                      {QStringLiteral("currentFile"), current}};
    if (!job->error.isEmpty())
        state.insert(QStringLiteral("error"), job->error);
    return state;
}

// Goes by the record and does not look at the disk.
std::optional<QString> WebArchives::readyFile(const QString& owner, const QString& id) const {
    const std::shared_ptr<Job> job = m_jobs.value(id);
    if (!job || job->owner != owner || job->status != u"completed")
        return std::nullopt;
    return job->file;
}

// Has no owner test, unlike cancel, so the caller must have matched the owner before.
void WebArchives::forget(const QString& id) { drop(id); }

bool WebArchives::cancel(const QString& owner, const QString& id) {
    const std::shared_ptr<Job> job = m_jobs.value(id);
    if (!job || job->owner != owner)
        return false;
    drop(id);
    return true;
}

// Does nothing for an id already gone, so cancel, expiry and sweep may overlap.
void WebArchives::drop(const QString& id) {
    const std::shared_ptr<Job> job = m_jobs.take(id);
    if (!job)
        return;
    job->cancelled = true;
    job->expiry.reset();
    // A job still packing removes its own folder when it sees the flag.
    if (job->status != u"creating")
        removeFolder(job->folder);
    // An older job of the owner does not move up: a poll without an id then gets the idle state.
    for (auto it = m_latestOf.begin(); it != m_latestOf.end();) {
        it = it.value() == id ? m_latestOf.erase(it) : std::next(it);
    }
}

Task<void> WebArchives::sweep() {
    LoggingService::info(QStringLiteral("Cleaning up temporary ZIP files..."), kWebArchivesTag);
    const QStringList ids = m_jobs.keys();
    for (const QString& id : ids)
        drop(id);
    if (!m_options.tempRoot)
        co_return;
    toolkit::Completer<void> done;
    // Takes its place in the chain before it waits: of three sweeps the third waits for the second
    // and that one for the first, while start waits for the newest.
    const std::optional<toolkit::Completer<void>> before = std::exchange(m_sweeping, done);
    if (before)
        co_await *before;
    const std::function<QString()> tempRoot = m_options.tempRoot;
    auto sweeping = inWorker([tempRoot] { return sweepFolder(tempRoot()); });
    // Errors end here so that complete below is reached; without it, later starts and sweeps would
    // wait forever.
    try {
        const int removed = co_await std::move(sweeping);
        LoggingService::info(QStringLiteral("Cleanup completed: %1 directories removed").arg(removed),
                             kWebArchivesTag);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error during temp file cleanup"), kWebArchivesTag, e);
    }
    done.complete();
}

} // namespace parvolan
