#include "app/services/files/tree_walk.h"

#include "app/core/async/worker.h"
#include "app/services/files/status_batch.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

// Names on disk are UTF-8 here, as everywhere on this platform.
QString nameOf(const char* rawName, size_t length) { return QString::fromUtf8(rawName, qsizetype(length)); }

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
        std::unique_ptr<StatusBatch> files;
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

struct WalkTask {
    std::vector<uint32_t> place;
    WalkFolder* folder = nullptr; // to read, or
    StatusBatch* batch = nullptr; // whose statuses to read
    bool operator>(const WalkTask& other) const { return place > other.place; }
};

// Adds to `count` the entries of `folder`'s segments in order, up to `limit`; answers false
// at the first segment not yet read.
bool countRead(const WalkFolder& folder, size_t limit, size_t& count) {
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
bool collect(WalkFolder& folder, std::vector<std::unique_ptr<StatusBatch>>& batches) {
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

size_t readWalkBatch(StatusBatch& batch) {
    batch.read();
    // The folder is released here: its descriptor closes as soon as nothing more is read
    // from it.
    batch.folder.reset();
    return batch.entryCount();
}

int maxHelpers() { return std::max(1, ioPool().maxThreadCount() - 1); }

} // namespace

struct TreeWalk::State : std::enable_shared_from_this<State> {
    QString home;
    size_t limit = 0;
    WalkFolder top; // its segments are the start folders and files, in the caller's order
    std::mutex mutex;
    std::condition_variable changed;
    std::priority_queue<WalkTask, std::vector<WalkTask>, std::greater<>> tasks;
    size_t running = 0; // tasks taken and not yet done
    int helpers = 0;    // helpers handed to the pool and not yet ended
    int waiting = 0;    // threads waiting for a task
    size_t found = 0;   // entries of all batches read so far, in any order
    bool done = false;  // no task is left, or the walk has what it needs
    std::exception_ptr failure;

    // Under the lock.
    void queue(WalkTask task) {
        tasks.push(std::move(task));
        if (waiting > 0) {
            changed.notify_one();
        } else if (helpers < maxHelpers()) {
            ++helpers;
            ioPool().start([held = shared_from_this()] { held->work(true); });
        }
    }

    // Takes tasks until none is left or the walk has what it needs. The caller's thread
    // returns only once no task is running any more, so that the walk's tree is its own again.
    void work(bool helper) {
        std::unique_lock lock(mutex);
        while (!done) {
            if (tasks.empty()) {
                if (running == 0) {
                    finish();
                    break;
                }
                ++waiting;
                changed.wait(lock);
                --waiting;
                continue;
            }
            WalkTask task = tasks.top();
            tasks.pop();
            ++running;
            lock.unlock();
            std::vector<WalkTask> more;
            size_t foundHere = 0;
            std::exception_ptr failed;
            try {
                if (task.folder)
                    readFolder(*task.folder, more);
                else
                    foundHere = readWalkBatch(*task.batch);
            } catch (...) { // carried to the caller, which throws it again
                failed = std::current_exception();
            }
            lock.lock();
            --running;
            if (task.folder)
                task.folder->read = true;
            else
                task.batch->done = true;
            if (failed) {
                if (!failure)
                    failure = failed;
                finish();
            } else if (!done) {
                for (WalkTask& next : more)
                    queue(std::move(next));
                found += foundHere;
                if (found >= limit && enough())
                    finish();
            }
            if (done && running == 0)
                changed.notify_all();
        }
        if (helper)
            --helpers;
        else
            changed.wait(lock, [&] { return running == 0; });
    }

    // Under the lock: ends the walk for every thread in it; tasks not taken are dropped.
    void finish() {
        done = true;
        tasks = {};
        changed.notify_all();
    }

    // Under the lock: whether the first `limit` files in the walk's order are all read.
    bool enough() const {
        size_t count = 0;
        countRead(top, limit, count);
        return count >= limit;
    }

    // Reads `folder` into its segments, and answers the tasks that read them.
    void readFolder(WalkFolder& folder, std::vector<WalkTask>& more) const {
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
        StatusBatch* run = nullptr; // the batch that the next file joins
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
                    auto batch = std::make_unique<StatusBatch>();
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
                if (TreeWalk::skipsFolder(folder.isHome, name) || !opened())
                    continue;
                auto sub = std::make_unique<WalkFolder>();
                sub->path = prefix + name;
                sub->isHome = !home.isEmpty() && sub->path == home;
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
                more.push_back(WalkTask{std::move(place), segment.folder.get(), nullptr});
            } else {
                more.push_back(WalkTask{std::move(place), nullptr, segment.files.get()});
            }
        }
    }
};

TreeWalk::TreeWalk(const QString& home, int limit)
    : m_state(std::make_shared<State>()) {
    m_state->home = home;
    m_state->limit = limit < 0 ? 0 : size_t(limit);
    m_state->top.read = true;
}

TreeWalk::~TreeWalk() = default;

void TreeWalk::addFolder(const QString& folder, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(folder).constData(), flags);
    if (fd < 0)
        return;
    auto start = std::make_unique<WalkFolder>();
    start->path = folder;
    start->fd = fd;
    m_state->top.segments.push_back({nullptr, std::move(start)});
}

void TreeWalk::addFile(const QString& path, const struct stat& status) {
    auto batch = std::make_unique<StatusBatch>();
    batch->ready.push_back(entryOf(path, status));
    batch->done = true;
    m_state->found += 1;
    m_state->top.segments.push_back({std::move(batch), nullptr});
}

std::vector<std::unique_ptr<StatusBatch>> TreeWalk::walked() {
    State& state = *m_state;
    std::vector<std::unique_ptr<StatusBatch>> batches;
    if (state.limit == 0)
        return batches;
    {
        const std::lock_guard lock(state.mutex);
        for (uint32_t i = 0; i < state.top.segments.size(); ++i) {
            if (WalkFolder* folder = state.top.segments[i].folder.get()) {
                folder->place = {i};
                folder->isHome = !state.home.isEmpty() && folder->path == state.home;
                state.queue(WalkTask{folder->place, folder, nullptr});
            }
        }
    }
    state.work(false);
    if (state.failure)
        std::rethrow_exception(state.failure);
    collect(state.top, batches);
    return batches;
}

LocalEntries TreeWalk::run() {
    std::vector<std::unique_ptr<StatusBatch>> batches = walked();
    return StatusBatch::entriesOf(batches, m_state->limit);
}

FoundFiles TreeWalk::find() { return FoundFiles(walked(), m_state->limit); }

bool TreeWalk::skipsFolder(bool parentIsHome, const QString& name) {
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

} // namespace parvolan
