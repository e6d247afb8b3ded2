#include "app/services/files/local_files_listing.h"
#include "app/core/async/in_parts.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"

#include "app/services/files/file_index.h"
#include "app/services/files/large_lists.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/files/local_files_service.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

// Folders that hold no user documents but can hold a great many files.
constexpr std::array<QLatin1StringView, 3> kBulkFolders = {
    QLatin1StringView("Android"), QLatin1StringView("node_modules"), QLatin1StringView("Pods")};

// Extensions of packages: folders that the user sees as one document or application.
constexpr std::array<QLatin1StringView, 14> kPackageExtensions = {
    QLatin1StringView("app"),          QLatin1StringView("bundle"),       QLatin1StringView("framework"),
    QLatin1StringView("photoslibrary"), QLatin1StringView("musiclibrary"), QLatin1StringView("tvlibrary"),
    QLatin1StringView("xcarchive"),    QLatin1StringView("xcodeproj"),    QLatin1StringView("xcworkspace"),
    QLatin1StringView("logicx"),       QLatin1StringView("fcpbundle"),    QLatin1StringView("imovielibrary"),
    QLatin1StringView("plugin"),       QLatin1StringView("kext")};

const QLatin1StringView kLibrary("Library");

// Children whose status one task reads; large enough that handing a batch to another thread
// costs little next to the reads themselves.
constexpr size_t kBatchNames = 256;
// Up to this many children the caller reads every status itself: most listings are small,
// and starting threads for them would cost more than it saves.
constexpr size_t kInlineNames = 1024;

bool isPrivateName(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// The skip rules for a child folder whose own name is not private.
bool skipsFolder(bool parentIsHome, const QString& name) {
    if (parentIsHome && name == kLibrary)
        return true;
    for (const QLatin1StringView bulk : kBulkFolders) {
        if (name == bulk)
            return true;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QStringView extension = QStringView(name).mid(dot + 1);
    for (const QLatin1StringView package : kPackageExtensions) {
        if (extension.compare(package, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Names on disk are UTF-8 here, as everywhere on this platform.
QString nameOf(const char* rawName, size_t length) { return QString::fromUtf8(rawName, qsizetype(length)); }

// The last `length` characters of `path`, sharing its characters rather than holding a copy: a
// walk makes an entry per file, and its name is the end of its path, so the name costs no
// allocation of its own. The shared string stays valid on its own.
QString tailOf(QString& path, qsizetype length) {
    QString::DataPointer& whole = path.data_ptr();
    if (!whole.d_ptr() || length > whole.size)
        return path.right(length); // no shared header to count (an empty or fixed string)
    whole.d_ptr()->ref();
    return QString(QString::DataPointer(whole.d_ptr(), whole.data() + (whole.size - length), length));
}

// The paths of one batch, back to back in one block of characters, each followed by a NUL so
// that every path is terminated like a string of its own. A large walk makes hundreds of
// thousands of paths: one allocation (and later one release) per batch instead of one or two
// per file saves a good part of the walk's time. Each path counts as one user of the block,
// which is freed with the last of them; a string that is changed later copies itself out first,
// as any shared string does.
class PathBlock {
public:
    // Room for `count` names of at most `nameBytes` UTF-8 bytes in all (with their NULs) under
    // `prefix`: a name never has more UTF-16 units than UTF-8 bytes.
    PathBlock(const QString& prefix, size_t count, size_t nameBytes)
        : m_prefix(prefix)
        , m_block(qsizetype(count) * prefix.size() + qsizetype(nameBytes), Qt::Uninitialized)
        , m_next(m_block.data())
        , m_end(m_next + m_block.size()) {}

    // The path of the child `rawName` (`length` bytes, UTF-8 as names on disk are here), and
    // in `nameLength` the length of its last component.
    QString add(const char* rawName, size_t length, qsizetype& nameLength) {
        const qsizetype prefixLength = m_prefix.size();
        const auto bytes = reinterpret_cast<const unsigned char*>(rawName);
        const bool ascii = std::all_of(bytes, bytes + length, [](unsigned char c) { return c < 0x80; });
        const QString decoded = ascii ? QString() : QString::fromUtf8(rawName, qsizetype(length));
        nameLength = ascii ? qsizetype(length) : decoded.size();
        const qsizetype pathLength = prefixLength + nameLength;
        if (m_end - m_next < pathLength + 1) // not with the room the constructor asks for
            return m_prefix + (ascii ? QString::fromLatin1(rawName, qsizetype(length)) : decoded);
        QChar* const path = m_next;
        std::copy_n(m_prefix.constData(), prefixLength, path);
        if (ascii)
            std::transform(bytes, bytes + length, path + prefixLength, [](unsigned char c) { return QChar(c); });
        else
            std::copy_n(decoded.constData(), nameLength, path + prefixLength);
        path[pathLength] = QChar(0);
        m_next += pathLength + 1;
        QString::DataPointer& block = m_block.data_ptr();
        block.d_ptr()->ref();
        return QString(QString::DataPointer(block.d_ptr(), reinterpret_cast<char16_t*>(path), pathLength));
    }

private:
    const QString& m_prefix;
    QString m_block;
    QChar* m_next;
    QChar* m_end;
};

// Held in UTC: the same instant as local time, but made without a time-zone lookup, which
// costs more than reading the file's status and would dominate a large walk. Formatting turns
// it into local time.
QDateTime modifiedAt(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

qint64 msecsOf(qint64 seconds, qint64 nanoseconds) { return seconds * 1000 + nanoseconds / 1'000'000; }

QDateTime modifiedOf(const struct stat& status) {
    return modifiedAt(msecsOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec));
}

LocalEntry entryOf(QString path, const struct stat& status) {
    return LocalEntry::make(std::move(path), S_ISDIR(status.st_mode), qint64(status.st_size), modifiedOf(status));
}

// "/a/b/" for "/a/b", and "/" for the file system's root, so that children join without "//".
QString childPrefix(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

FileSystemException listingFailure(const QString& folder, int error) {
    return FileSystemException(QString::fromLocal8Bit(std::strerror(error)), folder, error);
}

// A walk makes one entry per file, so each allocation per entry shows in its time. A tree has
// few distinct extensions; they are made once and shared by every entry that has them.
class ExtensionCache {
public:
    QString of(const QString& lowerName) {
        // Found in the lower-case name: lowering can change the length before the dot.
        const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0)
            return {};
        const QStringView extension = QStringView(lowerName).mid(dot);
        if (extension.size() > 16)
            return extension.toString();
        for (const QString& known : m_known) {
            if (known == extension)
                return known;
        }
        QString made = extension.toString();
        if (m_known.size() < 64)
            m_known.append(made);
        return made;
    }

private:
    QList<QString> m_known;
};

// An open folder that batches read from. Its own descriptor (a duplicate of the listing's), so
// that the listing can close as soon as it is read while batches still work in it; closed when
// the last batch is read.
struct OpenFolder {
    int fd = -1;
    ~OpenFolder() {
        if (fd >= 0)
            ::close(fd);
    }
};

// What reading one child's status found: the facts of its entry, without the entry's strings.
// A walk reads a great many statuses on several threads and makes the entries only at its end,
// straight into the answer, so no entry is made twice or moved.
struct ChildStatus {
    qint64 size = 0;
    qint64 modifiedMsecs = 0;
    bool isDirectory = false;
    bool taken = false; // false: vanished, unreadable, a link, or (in a walk) not a regular file
};

// A run of children of one folder, in the folder's order, whose status is read as one task.
// The names were read without following links, and every status is read relative to the open
// folder without following them either, so nothing here leaves the folder.
struct Batch {
    std::shared_ptr<const OpenFolder> folder; // released as soon as the statuses are read
    QString prefix;                           // the folder's path with a slash at its end
    std::string names;                        // the raw names, each ended by a NUL
    std::vector<uint32_t> starts;             // where each name begins in `names`
    bool foldersToo = false;                  // a listing keeps folders; a walk only regular files
    std::vector<ChildStatus> statuses;        // one per name, once read
    size_t taken = 0;                         // statuses that make an entry
    std::vector<LocalEntry> ready;            // entries made whole by the caller instead of names
    bool done = false;                        // read (a walk's batches only)
    std::exception_ptr error;

    void add(const char* rawName, size_t length) {
        starts.push_back(uint32_t(names.size()));
        names.append(rawName, length + 1);
    }
    size_t size() const { return starts.size(); }
    size_t entryCount() const { return ready.empty() ? taken : ready.size(); }

    // Items that vanished since they were listed, or whose status cannot be read, are left
    // out; so is one that has become a link meanwhile. Only the facts an entry holds are
    // asked for, and without syncing with a remote file system's server: a walk reads far too
    // many to wait on one each.
    void read() noexcept {
        try {
            statuses.resize(starts.size());
            for (size_t i = 0; i < starts.size(); ++i) {
                struct statx status;
                if (::statx(folder->fd, names.data() + starts[i], AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                            STATX_TYPE | STATX_SIZE | STATX_MTIME, &status) != 0)
                    continue;
                if (!(status.stx_mask & STATX_TYPE) || S_ISLNK(status.stx_mode))
                    continue;
                if (!foldersToo && !S_ISREG(status.stx_mode))
                    continue;
                ChildStatus& child = statuses[i];
                child.isDirectory = S_ISDIR(status.stx_mode);
                child.size = (status.stx_mask & STATX_SIZE) ? qint64(status.stx_size) : 0;
                child.modifiedMsecs = (status.stx_mask & STATX_MTIME)
                                          ? msecsOf(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec)
                                          : 0;
                child.taken = true;
                ++taken;
            }
        } catch (...) {
            error = std::current_exception();
        }
    }

    // Makes the first `wanted` entries of this batch at `into`, one after the other, counting
    // each in `made` as soon as it exists so that a failure part way leaves a known run.
    void makeEntries(LocalEntry* into, size_t wanted, ExtensionCache& extensions, size_t& made) {
        wanted = std::min(wanted, entryCount());
        if (!ready.empty()) {
            for (size_t i = 0; i < wanted; ++i) {
                new (into + i) LocalEntry(std::move(ready[i]));
                ++made;
            }
            return;
        }
        PathBlock paths(prefix, taken, names.size());
        size_t next = 0;
        for (size_t i = 0; i < statuses.size() && next < wanted; ++i) {
            const ChildStatus& child = statuses[i];
            if (!child.taken)
                continue;
            LocalEntry* const entry = new (into + next) LocalEntry();
            ++next;
            ++made;
            const char* rawName = names.data() + starts[i];
            const size_t length = (i + 1 < starts.size() ? starts[i + 1] : uint32_t(names.size())) - starts[i] - 1;
            qsizetype nameLength = 0;
            entry->path = paths.add(rawName, length, nameLength);
            entry->name = tailOf(entry->path, nameLength);
            entry->lowerName = entry->name.toLower();
            entry->extension = extensions.of(entry->lowerName);
            entry->isDirectory = child.isDirectory;
            entry->size = child.size;
            entry->modified = modifiedAt(child.modifiedMsecs);
        }
    }
};

// The first `limit` entries of `batches` (read, and in the walk's order). Throws what a batch
// failed with. The entries are made in place, in parts side by side, each part a run of whole
// batches of about the same number of entries; each batch is freed as soon as its entries exist.
LocalEntries entriesOf(std::vector<std::unique_ptr<Batch>>& batches, size_t limit) {
    // Where each batch's entries begin in the answer.
    std::vector<size_t> starts;
    starts.reserve(batches.size() + 1);
    size_t total = 0;
    for (const auto& batch : batches) {
        if (batch->error)
            std::rethrow_exception(batch->error);
        starts.push_back(total);
        total += batch->entryCount();
    }
    starts.push_back(total);
    const size_t count = std::min(total, limit);
    const int parts = partsFor(count);
    std::vector<size_t> firstBatch(size_t(parts) + 1);
    for (int part = 0; part <= parts; ++part) {
        const size_t at = part == parts ? count : partStart(count, parts, part);
        firstBatch[size_t(part)] = size_t(std::lower_bound(starts.begin(), starts.end() - 1, at) - starts.begin());
    }
    LocalEntries entries = makeInParts(count, parts, [&](int part, LocalEntry* into, MadeRun& run) {
        ExtensionCache extensions;
        const size_t first = firstBatch[size_t(part)];
        const size_t end = firstBatch[size_t(part) + 1];
        run.from = starts[first];
        for (size_t b = first; b < end && starts[b] < count; ++b) {
            batches[b]->makeEntries(into + starts[b], count - starts[b], extensions, run.count);
            batches[b].reset();
        }
    });
    batches.clear();
    return entries;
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
    void submit(Batch* batch) {
        m_submittedNames += batch->size();
        if (m_submittedNames <= kInlineNames) {
            readHere(batch);
            return;
        }
        Batch* overflow = nullptr;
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
            Batch* batch = m_shared->queue.front();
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
        std::deque<Batch*> queue;
        size_t unfinished = 0; // queued or in reading
        int readers = 0;       // reader tasks handed to the pool and not yet ended
    };

    // Enough batches queued to keep every reader busy; more would only hold folders open.
    static constexpr size_t kMaxQueued = 32;

    static int maxReaders() { return std::max(1, ioPool().maxThreadCount() - 1); }

    static void readBatch(Batch* batch) {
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
            Batch* batch = shared.queue.front();
            shared.queue.pop_front();
            lock.unlock();
            readBatch(batch);
            lock.lock();
            if (--shared.unfinished == 0)
                shared.done.notify_all();
        }
        --shared.readers;
    }

    void readHere(Batch* batch) { readBatch(batch); }

    void finishHere(Batch* batch) {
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
        return entriesOf(m_batches, m_limit);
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
        Batch* batch = m_pending.get();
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
            m_pending = std::make_unique<Batch>();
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
    std::unique_ptr<Batch> m_pending;
    size_t m_candidates = 0;
    std::vector<std::unique_ptr<Batch>> m_batches;
    // Last, so that it drains (and no reader holds a batch) before the batches are freed.
    StatusReaders m_readers;
};

// One folder of a tree walk. Its read (one task) finds its segments in the folder's order: runs
// of files (batches) and child folders, which are read by tasks of their own. The walk's order
// is the segments' order, depth first, whatever order the tasks ran in.
struct WalkFolder {
    QString path;
    bool isHome = false;
    int fd = -1;                             // a start folder, opened by the caller
    std::shared_ptr<const OpenFolder> parent; // else: opened from here, by `name`, when read
    std::string name;
    std::vector<uint32_t> place; // the path of indexes of segments from the walk's top: the task order
    bool read = false;           // the segments are final
    struct Segment {
        std::unique_ptr<Batch> files;
        std::unique_ptr<WalkFolder> folder;
    };
    std::vector<Segment> segments;

    WalkFolder() = default;
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;
    ~WalkFolder() {
        if (fd >= 0)
            ::close(fd); // a start folder the walk ended before
    }
};

// A depth-first walk of trees into their files, with the folders read side by side: reading a
// folder is a task, and so is reading the status of each batch of its files. The caller's
// thread and up to one less than the disk pool's threads take tasks, earliest in the walk's
// order first, so that a walk with a limit reads little beyond it. Each child is opened
// relative to its open parent with O_NOFOLLOW, and each status read relative to its open
// folder without following links, so a link swapped in during the walk cannot lead it
// elsewhere. The caller never waits for a helper that has not started: it takes tasks itself
// and waits only while tasks are being run, so a busy pool slows a walk down but cannot stall it.
class TreeWalk {
public:
    TreeWalk(const QString& home, int limit)
        : m_shared(std::make_shared<Shared>()) {
        m_shared->home = home;
        m_shared->limit = limit < 0 ? 0 : size_t(limit);
        m_shared->top.read = true;
    }

    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Adds a start folder after those added before; with `followLink` false a link there is
    // left out. A folder that cannot be opened adds nothing.
    void addFolder(const QString& folder, bool followLink) {
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
        const int fd = ::open(QFile::encodeName(folder).constData(), flags);
        if (fd < 0)
            return;
        auto start = std::make_unique<WalkFolder>();
        start->path = folder;
        start->fd = fd;
        m_shared->top.segments.push_back({nullptr, std::move(start)});
    }

    // A regular file named by the caller, in its place among the walked files.
    void addFile(const QString& path, const struct stat& status) {
        auto batch = std::make_unique<Batch>();
        batch->ready.push_back(entryOf(path, status));
        batch->done = true;
        m_shared->found += 1;
        m_shared->top.segments.push_back({std::move(batch), nullptr});
    }

    // Walks everything added and answers the first `limit` files in the walk's order. Throws
    // what a task failed with.
    LocalEntries run() {
        Shared& shared = *m_shared;
        if (shared.limit == 0)
            return {};
        {
            const std::lock_guard lock(shared.mutex);
            for (uint32_t i = 0; i < shared.top.segments.size(); ++i) {
                if (WalkFolder* folder = shared.top.segments[i].folder.get()) {
                    folder->place = {i};
                    folder->isHome = !shared.home.isEmpty() && folder->path == shared.home;
                    queue(shared, Task{folder->place, folder, nullptr});
                }
            }
        }
        work(shared, false);
        if (shared.failure)
            std::rethrow_exception(shared.failure);
        std::vector<std::unique_ptr<Batch>> batches;
        collect(shared.top, batches);
        return entriesOf(batches, shared.limit);
    }

private:
    struct Task {
        std::vector<uint32_t> place;
        WalkFolder* folder = nullptr; // to read, or
        Batch* batch = nullptr;       // whose statuses to read
        bool operator>(const Task& other) const { return place > other.place; }
    };

    // Kept by the helpers too, so that a helper the pool starts only after the walk has ended
    // finds nothing to do rather than freed memory.
    struct Shared : std::enable_shared_from_this<Shared> {
        QString home;
        size_t limit = 0;
        WalkFolder top; // its segments are the start folders and files, in the caller's order
        std::mutex mutex;
        std::condition_variable changed;
        std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks;
        size_t running = 0; // tasks taken and not yet done
        int helpers = 0;    // helpers handed to the pool and not yet ended
        int waiting = 0;    // threads waiting for a task
        size_t found = 0;   // entries of all batches read so far, in any order
        bool done = false;  // no task is left, or the walk has what it needs
        std::exception_ptr failure;
    };

    static int maxHelpers() { return std::max(1, ioPool().maxThreadCount() - 1); }

    // Under the lock.
    static void queue(Shared& shared, Task task) {
        shared.tasks.push(std::move(task));
        if (shared.waiting > 0) {
            shared.changed.notify_one();
        } else if (shared.helpers < maxHelpers()) {
            ++shared.helpers;
            ioPool().start([held = shared.shared_from_this()] { work(*held, true); });
        }
    }

    // Takes tasks until none is left or the walk has what it needs. The caller's thread
    // returns only once no task is running any more, so that the walk's tree is its own again.
    static void work(Shared& shared, bool helper) {
        std::unique_lock lock(shared.mutex);
        while (!shared.done) {
            if (shared.tasks.empty()) {
                if (shared.running == 0) {
                    finish(shared);
                    break;
                }
                ++shared.waiting;
                shared.changed.wait(lock);
                --shared.waiting;
                continue;
            }
            Task task = shared.tasks.top();
            shared.tasks.pop();
            ++shared.running;
            lock.unlock();
            std::vector<Task> more;
            size_t found = 0;
            std::exception_ptr failure;
            try {
                if (task.folder)
                    readFolder(shared, *task.folder, more);
                else
                    found = readBatch(*task.batch);
            } catch (...) { // carried to the caller, which throws it again
                failure = std::current_exception();
            }
            lock.lock();
            --shared.running;
            if (task.folder)
                task.folder->read = true;
            else
                task.batch->done = true;
            if (failure) {
                if (!shared.failure)
                    shared.failure = failure;
                finish(shared);
            } else if (!shared.done) {
                for (Task& next : more)
                    queue(shared, std::move(next));
                shared.found += found;
                if (shared.found >= shared.limit && enough(shared))
                    finish(shared);
            }
            if (shared.done && shared.running == 0)
                shared.changed.notify_all();
        }
        if (helper)
            --shared.helpers;
        else
            shared.changed.wait(lock, [&] { return shared.running == 0; });
    }

    // Under the lock: ends the walk for every thread in it; tasks not taken are dropped.
    static void finish(Shared& shared) {
        shared.done = true;
        shared.tasks = {};
        shared.changed.notify_all();
    }

    // Under the lock: whether the first `limit` files in the walk's order are all read.
    static bool enough(const Shared& shared) {
        size_t count = 0;
        countRead(shared.top, shared.limit, count);
        return count >= shared.limit;
    }

    // Adds to `count` the entries of `folder`'s segments in order, up to `limit`; answers false
    // at the first segment not yet read.
    static bool countRead(const WalkFolder& folder, size_t limit, size_t& count) {
        if (!folder.read)
            return false;
        for (const WalkFolder::Segment& segment : folder.segments) {
            if (count >= limit)
                return false;
            if (segment.files) {
                if (!segment.files->done)
                    return false;
                count += segment.files->entryCount();
            } else if (!countRead(*segment.folder, limit, count)) {
                return false;
            }
        }
        return true;
    }

    // Moves the batches of `folder`'s segments to `batches` in order, up to the first segment
    // not yet read: a walk that stopped at its limit has every batch before that read.
    static bool collect(WalkFolder& folder, std::vector<std::unique_ptr<Batch>>& batches) {
        if (!folder.read)
            return false;
        for (WalkFolder::Segment& segment : folder.segments) {
            if (segment.files) {
                if (!segment.files->done)
                    return false;
                batches.push_back(std::move(segment.files));
            } else if (!collect(*segment.folder, batches)) {
                return false;
            }
        }
        return true;
    }

    static size_t readBatch(Batch& batch) {
        batch.read();
        // The folder is released here: its descriptor closes as soon as nothing more is read
        // from it.
        batch.folder.reset();
        return batch.entryCount();
    }

    // Reads `folder` into its segments, and answers the tasks that read them.
    static void readFolder(const Shared& shared, WalkFolder& folder, std::vector<Task>& more) {
        int fd = std::exchange(folder.fd, -1);
        if (fd < 0) {
            fd = ::openat(folder.parent->fd, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            folder.parent.reset();
            if (fd < 0)
                return; // a folder that cannot be read is left out
        }
        DIR* const dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
        const QString prefix = childPrefix(folder.path);
        // The descriptor that batches and children read from, made when first needed.
        std::shared_ptr<OpenFolder> open;
        const auto opened = [&] {
            if (!open) {
                auto made = std::make_shared<OpenFolder>();
                made->fd = ::fcntl(::dirfd(dir), F_DUPFD_CLOEXEC, 0);
                if (made->fd < 0)
                    return false; // out of descriptors: left out like an unreadable item
                open = std::move(made);
            }
            return true;
        };
        Batch* run = nullptr; // the batch that the next file joins
        while (const dirent* child = ::readdir(dir)) {
            const char* rawName = child->d_name;
            if (rawName[0] == '.')
                continue; // private names, and "." and ".."
            unsigned char type = child->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(::dirfd(dir), rawName, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = IFTODT(status.st_mode);
            }
            const size_t length = std::strlen(rawName);
            if (type == DT_REG) {
                if (!run) {
                    if (!opened())
                        continue;
                    auto batch = std::make_unique<Batch>();
                    batch->folder = open;
                    batch->prefix = prefix;
                    run = batch.get();
                    folder.segments.push_back({std::move(batch), nullptr});
                }
                run->add(rawName, length);
                if (run->size() >= kBatchNames)
                    run = nullptr;
            } else if (type == DT_DIR) {
                const QString name = nameOf(rawName, length);
                if (skipsFolder(folder.isHome, name) || !opened())
                    continue;
                auto sub = std::make_unique<WalkFolder>();
                sub->path = prefix + name;
                sub->isHome = !shared.home.isEmpty() && sub->path == shared.home;
                sub->parent = open;
                sub->name.assign(rawName, length);
                folder.segments.push_back({nullptr, std::move(sub)});
                run = nullptr;
            }
        }
        more.reserve(folder.segments.size());
        for (uint32_t i = 0; i < folder.segments.size(); ++i) {
            WalkFolder::Segment& segment = folder.segments[i];
            std::vector<uint32_t> place = folder.place;
            place.push_back(i);
            if (segment.folder) {
                segment.folder->place = place;
                more.push_back(Task{std::move(place), segment.folder.get(), nullptr});
            } else {
                more.push_back(Task{std::move(place), nullptr, segment.files.get()});
            }
        }
    }

    const std::shared_ptr<Shared> m_shared;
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
    return skipsFolder(parentIsHome, name);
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
        const QString start = checkedIn(root, root);
        return FileIndex::build(root, LocalFilesListing::walk(start, limit, home));
    };
    FileIndex index = co_await inWorker(std::move(work));
    co_return index;
}

} // namespace parvolan
