#include "app/services/files/local_files_listing.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"

#include "app/services/files/file_index.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/status_batch.h"
#include "app/services/files/tree_walk.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

// Up to this many children the caller reads every status itself: most listings are small,
// and starting threads for them would cost more than it saves.
constexpr size_t kInlineNames = 1024;

bool isPrivateName(const QString& name) { return name.startsWith(QLatin1Char('.')); }

FileSystemException listingFailure(const QString& folder, int error) {
    return FileSystemException(QString::fromLocal8Bit(std::strerror(error)), folder, error);
}

// Reads the batches of one listing or walk side by side on the shared disk pool. Reading a
// file's status is a system call per file, and on a large tree these calls are most of the
// time; readers run them in parallel while the caller keeps reading folders. The caller is a
// pool worker itself, so it never waits for a reader that has not started: whenever it has to
// wait (a full queue, the end of the walk) it reads queued batches itself, and waits only for
// batches already being read. A busy pool therefore slows a walk down but cannot stall it.
class StatusReaders {
public:
    StatusReaders() = default;
    StatusReaders(const StatusReaders&) = delete;
    StatusReaders& operator=(const StatusReaders&) = delete;

    // The batches belong to the walk and are freed after this: none may still be in reading.
    ~StatusReaders() { drain(); }

    // Reads `batch` now on this thread while the listing is small, later on the readers once
    // it is not. At most a few batches wait, so open folders stay few.
    void submit(StatusBatch* batch) {
        m_submittedNames += batch->size();
        if (m_submittedNames <= kInlineNames) {
            readHere(batch);
            return;
        }
        StatusBatch* overflow = nullptr;
        bool startReader = false;
        {
            const std::lock_guard lock(m_shared->mutex);
            if (m_shared->queue.size() >= kMaxQueued) {
                overflow = m_shared->queue.front();
                m_shared->queue.pop_front();
            }
            m_shared->queue.push_back(batch);
            ++m_shared->unfinished;
            if (m_shared->readers < maxReaders()) {
                ++m_shared->readers;
                startReader = true;
            }
        }
        if (startReader)
            ioPool().start([shared = m_shared] { readQueued(*shared); });
        if (overflow)
            finishHere(overflow);
    }

    // Waits until every submitted batch has been read, reading waiting ones itself.
    void drain() {
        std::unique_lock lock(m_shared->mutex);
        while (!m_shared->queue.empty()) {
            StatusBatch* batch = m_shared->queue.front();
            m_shared->queue.pop_front();
            lock.unlock();
            finishHere(batch);
            lock.lock();
        }
        m_shared->done.wait(lock, [this] { return m_shared->unfinished == 0; });
    }

private:
    // Kept by the readers too, so that a reader the pool starts only after the walk has ended
    // finds an empty queue rather than a freed one.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::deque<StatusBatch*> queue;
        size_t unfinished = 0; // queued or in reading
        int readers = 0;       // reader tasks handed to the pool and not yet ended
    };

    // Enough batches queued to keep every reader busy; more would only hold folders open.
    static constexpr size_t kMaxQueued = 32;

    static int maxReaders() { return std::max(1, ioPool().maxThreadCount() - 1); }

    static void readBatch(StatusBatch* batch) {
        batch->read();
        // The folder is released here, not by whoever frees the batch: its descriptor closes
        // as soon as nothing more is read from it.
        batch->folder.reset();
    }

    static void finished(Shared& shared) {
        const std::lock_guard lock(shared.mutex);
        if (--shared.unfinished == 0)
            shared.done.notify_all();
    }

    // A reader task: reads batches until none waits.
    static void readQueued(Shared& shared) {
        std::unique_lock lock(shared.mutex);
        while (!shared.queue.empty()) {
            StatusBatch* batch = shared.queue.front();
            shared.queue.pop_front();
            lock.unlock();
            readBatch(batch);
            lock.lock();
            if (--shared.unfinished == 0)
                shared.done.notify_all();
        }
        --shared.readers;
    }

    void readHere(StatusBatch* batch) { readBatch(batch); }

    void finishHere(StatusBatch* batch) {
        readHere(batch);
        finished(*m_shared);
    }

    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    size_t m_submittedNames = 0;
};

// The listing of one folder into entries in the file system's order. The caller's thread reads
// the folder (cheap) and collects the names; their status is read in batches by StatusReaders.
class FolderListing {
public:
    FolderListing(const QString& home, int limit)
        : m_home(home)
        , m_limit(limit < 0 ? 0 : size_t(limit)) {}

    ~FolderListing() {
        if (m_dir)
            ::closedir(m_dir);
    }

    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Reads `folder`, following a link there. Answers the system's error when the folder cannot
    // be opened or stops being readable part way.
    int read(const QString& folder) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        m_dir = ::fdopendir(fd);
        if (!m_dir) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        m_prefix = childPrefix(folder);
        const bool isHome = !m_home.isEmpty() && folder == m_home;
        while (!full()) {
            errno = 0;
            const dirent* child = ::readdir(m_dir);
            if (!child) {
                if (errno != 0)
                    return errno;
                break;
            }
            const char* rawName = child->d_name;
            if (rawName[0] == '.' || child->d_type == DT_LNK)
                continue; // private names, "." and "..", and links
            const size_t length = std::strlen(rawName);
            if (isHome && length == 7 && std::memcmp(rawName, "Library", 7) == 0)
                continue;
            collect(rawName, length);
        }
        flush();
        return 0;
    }

    // The first `limit` entries, in order. Throws what a batch failed with.
    LocalEntries take() {
        m_readers.drain();
        return StatusBatch::entriesOf(m_batches, m_limit);
    }

private:
    bool full() {
        if (m_candidates < m_limit)
            return false;
        // Enough names; but some may fail to read. Count what was read, and keep reading for
        // the rest when some did.
        flush();
        m_readers.drain();
        size_t read = 0;
        for (const auto& batch : m_batches)
            read += batch->entryCount();
        if (read >= m_limit)
            return true;
        m_candidates = read;
        return false;
    }

    // Hands the collected names over to be read.
    void flush() {
        if (!m_pending || m_pending->size() == 0)
            return;
        StatusBatch* batch = m_pending.get();
        m_batches.push_back(std::move(m_pending));
        m_readers.submit(batch);
    }

    void collect(const char* rawName, size_t length) {
        if (!m_pending) {
            if (!m_folder) {
                auto folder = std::make_shared<OpenFolder>();
                folder->fd = ::fcntl(::dirfd(m_dir), F_DUPFD_CLOEXEC, 0);
                if (folder->fd < 0)
                    return; // out of descriptors: this item is left out like an unreadable one
                m_folder = std::move(folder);
            }
            m_pending = std::make_unique<StatusBatch>();
            m_pending->folder = m_folder;
            m_pending->prefix = m_prefix;
            m_pending->foldersToo = true;
        }
        m_pending->add(rawName, length);
        ++m_candidates;
        if (m_pending->size() >= kBatchNames)
            flush();
    }

    const QString& m_home;
    const size_t m_limit;
    DIR* m_dir = nullptr;
    QString m_prefix;
    std::shared_ptr<OpenFolder> m_folder; // made when the first batch is
    std::unique_ptr<StatusBatch> m_pending;
    size_t m_candidates = 0;
    std::vector<std::unique_ptr<StatusBatch>> m_batches;
    // Last, so that it drains (and no reader holds a batch) before the batches are freed.
    StatusReaders m_readers;
};

} // namespace

QString LocalFilesListing::normalisedHome() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return paths::normalisedAbsolute(home);
}

bool LocalFilesListing::skipIndex(const QString& folder, const QString& name, const QString& home) {
    if (isPrivateName(name))
        return true;
    const bool parentIsHome = !home.isEmpty() && paths::normalised(folder) == home;
    return TreeWalk::skipsFolder(parentIsHome, name);
}

LocalEntries LocalFilesListing::listFolder(const QString& folder, const QString& home) {
    return listFolder(folder, std::numeric_limits<int>::max() - 1, home).entries;
}

LocalListing LocalFilesListing::listFolder(const QString& folder, int limit, const QString& home) {
    // One entry past the limit tells a full folder from a longer one.
    const int wanted = limit < 0 ? 1 : limit + 1;
    FolderListing listing(home, wanted);
    if (const int error = listing.read(folder))
        throw listingFailure(folder, error);
    LocalListing answer{listing.take()};
    if (answer.entries.size() >= wanted) {
        answer.entries.resize(std::max(limit, 0));
        answer.cut = true;
    }
    return answer;
}

LocalEntries LocalFilesListing::walk(const QString& folder, int limit, const QString& home) {
    TreeWalk walk(home, limit);
    walk.addFolder(folder, true);
    return walk.run();
}

LocalEntries LocalFilesListing::walkWithin(const QStringList& paths, int limit, const QString& home) {
    TreeWalk walk(home, limit);
    for (const QString& path : paths) {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            walk.addFolder(path, false);
        else if (S_ISREG(status.st_mode))
            walk.addFile(path, status);
    }
    return walk.run();
}

// --- LocalFilesService: the reading side -------------------------------------------------------
//
// Each call checks its paths and does all of its file work in a worker of its own; HOME is read
// here, on the loop, and handed over as a value.

Task<LocalEntries> LocalFilesService::list(QString folder) const {
    const QString root = m_root;
    const QString home = LocalFilesListing::normalisedHome();
    std::function<LocalEntries()> work = [root, folder, home] {
        return LocalFilesListing::listFolder(checkedIn(root, folder), home);
    };
    LocalEntries entries = co_await inWorker(std::move(work));
    co_return entries;
}

Task<LocalEntries> LocalFilesService::index() const {
    const QString root = m_root;
    const QString home = LocalFilesListing::normalisedHome();
    std::function<LocalEntries()> work = [root, home] {
        return LocalFilesListing::walk(checkedIn(root, root), kIndexLimit, home);
    };
    LocalEntries entries = co_await inWorker(std::move(work));
    co_return entries;
}

Task<LocalEntries> LocalFilesService::indexWithin(QStringList paths) const {
    const QString root = m_root;
    const QString home = LocalFilesListing::normalisedHome();
    std::function<LocalEntries()> work = [root, paths, home] {
        QStringList checkedPaths;
        checkedPaths.reserve(paths.size());
        for (const QString& path : paths)
            checkedPaths.append(checkedIn(root, path));
        return LocalFilesListing::walkWithin(checkedPaths, kIndexLimit, home);
    };
    LocalEntries entries = co_await inWorker(std::move(work));
    co_return entries;
}

Task<FileIndex> LocalFilesService::buildIndex(int limit) const {
    const QString root = m_root;
    const QString home = LocalFilesListing::normalisedHome();
    std::function<FileIndex()> work = [root, limit, home] {
        TreeWalk walk(home, limit);
        walk.addFolder(checkedIn(root, root), true);
        return FileIndex::buildFromWalk(root, walk.find());
    };
    FileIndex index = co_await inWorker(std::move(work));
    co_return index;
}

} // namespace parvolan
