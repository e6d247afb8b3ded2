/*
 * Measures folders under one root by walking their trees in workers, while the calling thread
 * keeps the bookkeeping. A load joins a request already in flight for the same path, or else takes
 * a remembered answer, or else queues a new request with its own deadline timer. Queued requests
 * start while slots are free; a run checks the path, scans it, completes the shared result and
 * gives its slot back, which starts the next one. Runs hold the shared state themselves, so they
 * can outlast the service object.
 */
#include "app/services/files/folder_metrics_service.h"
#include "app/core/async/task.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/time/steady_clock.h"
#include "app/services/files/local_files_service.h"
#include "toolkit/completer.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kFolderMetricsServiceTag = QStringLiteral("FolderMetrics");
const QString kOutside = QStringLiteral("This location is outside your storage");
const QString kBusy = QStringLiteral("Folder details are busy; try again");
const QString kTimedOut = QStringLiteral("Folder access timed out; try again");
const QString kUnavailable = QStringLiteral("Folder details are unavailable");

// --- The walk, in the worker ----------------------------------------------------------------
// Paths stay in the file system's own bytes here: a large tree is hundreds of thousands of
// names, and none of them needs to become text.

QByteArray joined(const QByteArray& folder, const char* name) {
    QByteArray path = folder;
    // For the folder "/" a second slash would give "//name", which differs from its real path, and
    // isSafeFolder() would then refuse it.
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name);
    return path;
}

// A folder the walk may enter: inside the real root, a folder in its own right, and reached
// through no link anywhere on the way (its real path is its own path).
bool isSafeFolder(const QByteArray& folder, const QByteArray& realRoot) {
    if (!paths::isWithin(folder, realRoot))
        return false;
    struct stat status {};
    // lstat() reports a link as a link, so a link to a folder fails the directory test here.
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // This catches a link higher up: if /r/a links to /r/b, then /r/a/c is a real folder to
    // lstat() but resolves to /r/b/c.
    const auto resolved = paths::realPath(folder);
    return resolved && *resolved == folder;
}

// One walk over one tree, meant for a single run() because the counters are not reset. The clock
// is held by reference and must outlive the walk.
class Walk {
public:
    // `started` is when the scan's stopwatch started; `budgetMicros` counts from there.
    Walk(FolderMetricsService::ScanLimits limits, const FolderMetricsService::Clock& clock, qint64 started,
         qint64 budgetMicros, QByteArray realRoot)
        : m_limits(limits)
        , m_clock(clock)
        , m_started(started)
        , m_budget(budgetMicros)
        , m_realRoot(std::move(realRoot)) {}

    qint64 elapsed() const { return m_clock() - m_started; }
    bool budgetUsedUp() const { return elapsed() >= m_budget; }

    // Lists the start folder, then the folders found below it, oldest first.
    FolderMetrics run(const QByteArray& start) {
        list(start, true);
        // When time ran out before a single entry was examined, zeros would look like a
        // measurement, so the caller gets a timeout instead. An empty folder listed in time is not
        // partial and still answers zero.
        if (m_visited == 0 && m_partial && budgetUsedUp())
            throw FileSystemException(FileSystemException::Reason::timedOut, kTimedOut);
        while (!m_pending.empty() && !m_stopped) {
            // Checked before the next folder is opened, so a spent budget does not cost one more
            // path check and open.
            if (m_visited >= m_limits.entryBudget || budgetUsedUp()) {
                m_partial = true;
                break;
            }
            const QByteArray folder = std::move(m_pending.front());
            m_pending.pop_front();
            list(folder, false);
        }
        if (!m_pending.empty())
            m_partial = true;
        return {m_items, m_bytes, m_partial};
    }

private:
    void stop() {
        m_partial = true;
        m_stopped = true;
    }

    // One folder's entries. Items are counted only at the immediate level; sizes at every level.
    void list(const QByteArray& folder, bool immediate) {
        // The start folder was checked by scan(). Folders below it are checked as they leave the
        // queue, not when found, because the tree may change in between.
        if (!immediate && !isSafeFolder(folder, m_realRoot)) {
            m_partial = true;
            return;
        }
        if (budgetUsedUp()) {
            stop();
            return;
        }
        // O_NOFOLLOW: the folder checked safe a moment ago must not have turned into a link.
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            m_partial = true;
            return;
        }
        DIR* dir = ::fdopendir(fd);
        // Until fdopendir() succeeds the descriptor is still ours to close; afterwards it belongs
        // to the stream, and closedir() closes both.
        if (!dir) {
            ::close(fd);
            m_partial = true;
            return;
        }
        const int dirFd = ::dirfd(dir);
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno tells them apart,
            // and it is left untouched at the end, so it must be cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    m_partial = true;
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // Tested before the entry is counted: with a budget of 3, a flat folder of three names
            // comes out complete, and a fourth name stops the walk as partial.
            if (m_visited >= m_limits.entryBudget || budgetUsedUp()) {
                stop();
                break;
            }
            // Hidden names are counted here before they are skipped, so a folder full of them
            // still uses up the budget.
            ++m_visited;
            if (name[0] == '.')
                continue;
            visitEntry(dirFd, folder, name, entry->d_type, immediate);
        }
        ::closedir(dir);
    }

    void visitEntry(int dirFd, const QByteArray& folder, const char* name, unsigned char type, bool immediate) {
        struct stat status {};
        // Some file systems do not report a type with the name. The type is then read without
        // following links, so that a link still lands in the link case below.
        if (type == DT_UNKNOWN) {
            if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                m_partial = true;
                return;
            }
            type = IFTODT(status.st_mode);
        }
        switch (type) {
        // Links are left out by rule, not by failure, so they do not make the result partial.
        case DT_LNK:
            return;
        case DT_DIR:
            if (immediate)
                ++m_items;
            // A folder beyond the limit still counts as an item, but its contents are never
            // walked, hence partial.
            if (m_pending.size() >= std::size_t(m_limits.pendingLimit))
                m_partial = true;
            else
                m_pending.push_back(joined(folder, name));
            return;
        case DT_REG:
            // Counted before the size is read: a file that cannot be measured still shows as an
            // item, and only the byte total falls short.
            if (immediate)
                ++m_items;
            // Read again following links: only a name that is a regular file both ways counts.
            if (::fstatat(dirFd, name, &status, 0) == 0 && S_ISREG(status.st_mode))
                m_bytes += status.st_size;
            else
                m_partial = true;
            return;
        // Sockets, pipes and devices add neither an item nor bytes, and mark the result partial.
        default:
            m_partial = true;
            return;
        }
    }

    const FolderMetricsService::ScanLimits m_limits;
    const FolderMetricsService::Clock& m_clock;
    const qint64 m_started;
    const qint64 m_budget;
    const QByteArray m_realRoot;
    // Taken from the front and filled at the back, which makes the walk go level by level; when a
    // limit cuts it short, the upper levels have been measured first.
    std::deque<QByteArray> m_pending;
    qint64 m_items = 0;
    qint64 m_bytes = 0;
    qint64 m_visited = 0;
    bool m_partial = false;
    bool m_stopped = false;
};

// The timer has no parent and deletes itself on firing or on cancelling. It needs an event loop on
// the calling thread.
std::function<void()> startQtTimer(std::chrono::microseconds delay, std::function<void()> fire) {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
        timer->deleteLater();
        fire();
    });
    // The cast drops fractions of a millisecond: 1500 microseconds become 1 millisecond.
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    // The guarded pointer turns null once the timer is deleted, so cancelling after it fired does
    // nothing.
    return [guard = QPointer<QTimer>(timer)] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace

// --- The service, on the interface thread ---------------------------------------------------

struct FolderMetricsService::Request {
    QString path;
    toolkit::Completer<FolderMetrics> result;
    qint64 createdAt = 0;
    // Set when a scan succeeds, just before the request may enter the cache; it has no meaning
    // before that.
    qint64 expiresAt = 0;
    std::function<void()> cancelTimer;
    bool started = false;

    void stopTimer() {
        // The callback is taken out before it is called, so a second stopTimer() finds nothing to
        // cancel.
        if (auto cancel = std::exchange(cancelTimer, nullptr))
            cancel();
    }
};

// Everything the service and its runs share. It is kept by shared pointer because a run may end
// after the service is gone.
struct FolderMetricsService::State {
    State(const QString& root, Options opts)
        : files(root)
        , options(std::move(opts)) {
        if (!options.clock)
            options.clock = &steadyMicroseconds;
        if (!options.startTimer)
            options.startTimer = &startQtTimer;
    }

    qint64 now() const { return options.clock(); }

    bool isInFlight(const std::shared_ptr<Request>& request) const {
        // Compares the request itself, not just its path: after invalidate() a newer request may
        // stand under the same path, and the older one must neither remove it nor be remembered. A
        // missing path yields null, which equals no request.
        return inFlight.value(request->path) == request;
    }

    LocalFilesService files;
    Options options;
    std::vector<std::shared_ptr<Request>> cache; // oldest first
    QHash<QString, std::shared_ptr<Request>> inFlight;
    // Unlike inFlight, this still holds requests that invalidate() has detached, so dispose() can
    // answer their callers too.
    std::set<std::shared_ptr<Request>> live;
    std::deque<std::shared_ptr<Request>> queue;
    int running = 0;
    bool disposed = false;
};

FolderMetricsService::FolderMetricsService(const QString& root)
    : FolderMetricsService(root, Options{}) {}

FolderMetricsService::FolderMetricsService(const QString& root, Options options)
    : m_state(std::make_shared<State>(root, std::move(options))) {}

FolderMetricsService::~FolderMetricsService() {
    // Scans still in their workers hold the state and drop their answers when they end.
    dispose();
}

const QString& FolderMetricsService::root() const {
    return m_state->files.root();
}

int FolderMetricsService::runningScans() const {
    return m_state->running;
}

int FolderMetricsService::waitingRequests() const {
    return int(m_state->queue.size());
}

Task<FolderMetrics> FolderMetricsService::load(QString path) {
    // The coroutine keeps its own hold on the state, since the service may be destroyed while the
    // caller waits.
    const std::shared_ptr<State> state = m_state;
    if (state->disposed)
        co_return FolderMetrics::empty();
    const QString normalised = paths::normalisedAbsolute(path);
    if (!paths::isWithin(normalised, state->files.root()))
        throw FileSystemException(kOutside);

    const qint64 now = state->now();
    auto& cache = state->cache;
    std::erase_if(cache, [now](const auto& done) { return done->expiresAt <= now; });

    std::shared_ptr<Request> request = state->inFlight.value(normalised);
    if (!request) {
        const auto cached = std::find_if(cache.begin(), cache.end(),
                                         [&](const auto& done) { return done->path == normalised; });
        if (cached != cache.end()) {
            // A hit moves to the back, so trimming from the front drops the answer unused for
            // longest. Its expiry time is not extended.
            request = *cached;
            cache.erase(cached);
            cache.push_back(request);
        }
    }
    if (!request) {
        // Only waiting requests count here; those already scanning have left the queue.
        if (state->queue.size() >= std::size_t(state->options.queueLimit))
            throw FileSystemException(kBusy);
        request = std::make_shared<Request>();
        request->path = normalised;
        // The deadline counts from here, so time spent waiting in the queue uses it up as well.
        request->createdAt = now;
        state->live.insert(request);
        // The timer holds both pointers weakly, so a pending deadline does not keep the state or a
        // finished request alive.
        request->cancelTimer = state->options.startTimer(
            state->options.deadline,
            [weakState = std::weak_ptr<State>(state), weakRequest = std::weak_ptr<Request>(request)] {
                const auto state = weakState.lock();
                const auto request = weakRequest.lock();
                if (state && request)
                    timeOut(state, request);
            });
        // Entered before pumping, because the run looks the request up in this map to decide
        // whether its answer may be remembered.
        state->inFlight.insert(normalised, request);
        state->queue.push_back(request);
        pump(state);
    }
    co_return co_await request->result;
}

// Emptying inFlight makes the next load of a path start a new scan instead of joining one that may
// have read the old files.
void FolderMetricsService::invalidate() {
    m_state->cache.clear();
    m_state->inFlight.clear();
}

void FolderMetricsService::dispose() {
    const std::shared_ptr<State> state = m_state;
    if (state->disposed)
        return;
    state->disposed = true;
    // The set is moved into a local, so whatever a resumed waiter does to the state cannot disturb
    // the loop below.
    const auto live = std::exchange(state->live, {});
    state->queue.clear();
    state->inFlight.clear();
    state->cache.clear();
    // Answered after the state is emptied: a waiter resumed here may call the service again.
    for (const auto& request : live) {
        request->stopTimer();
        request->result.complete(FolderMetrics::empty());
    }
}

void FolderMetricsService::pump(const std::shared_ptr<State>& state) {
    while (!state->disposed && state->running < state->options.maxScans && !state->queue.empty()) {
        const auto request = state->queue.front();
        state->queue.pop_front();
        // The flag and the slot count are set before the run starts, so timeOut() and cleanUp()
        // find them right however soon they are called.
        request->started = true;
        ++state->running;
        startDetached(run(state, request), kFolderMetricsServiceTag);
    }
}

// Takes its pointers by value because the coroutine outlives the caller's locals. Whatever the
// outcome, it ends in cleanUp(), which returns the slot taken by pump().
Task<void> FolderMetricsService::run(std::shared_ptr<State> state, std::shared_ptr<Request> request) {
    try {
        const QString root = state->files.root();
        const QString path = request->path;
        // Resolving links touches the disk, so even the path check runs in a worker.
        auto check = [root, path] { return LocalFilesService::checkedIn(root, path); };
        const QString checked = co_await inWorker(std::move(check));
        // The service may have been disposed of, or the deadline may have passed, during the wait
        // for the path check.
        if (!state->disposed && !request->result.isCompleted()) {
            const Options& options = state->options;
            const qint64 remaining = options.deadline.count() - (state->now() - request->createdAt);
            if (remaining <= 0) {
                timeOut(state, request);
            } else {
                // With the default 30 s deadline and 5 s margin, 20 s left gives max(15, 10) = 15
                // s. With 6 s left it gives max(1, 3) = 3 s, so a late start still gets half of
                // what remains.
                const std::chrono::microseconds budget(std::max(remaining - options.margin.count(), remaining / 2));
                const ScanLimits limits{options.entryBudget, options.pendingLimit};
                // The worker gets copies of all it needs, the clock included, and never touches
                // the shared state.
                auto scanning = [root, checked, budget, limits, clock = options.clock] {
                    return FolderMetricsService::scan(root, checked, budget, limits, clock);
                };
                const FolderMetrics metrics = co_await inWorker(std::move(scanning));
                // A request answered meanwhile (timed out, or the service disposed of) drops the scan.
                if (!request->result.isCompleted()) {
                    request->expiresAt = state->now() + options.cacheLifetime.count();
                    if (state->isInFlight(request)) {
                        auto& cache = state->cache;
                        std::erase_if(cache, [&](const auto& done) { return done->path == request->path; });
                        cache.push_back(request);
                        while (cache.size() > std::size_t(options.cacheLimit))
                            cache.erase(cache.begin());
                    }
                    request->result.complete(metrics);
                }
            }
        }
    } catch (...) {
        // An error reaches the waiting callers but is not cached, so the next load tries again.
        request->result.completeError(std::current_exception());
    }
    cleanUp(state, request);
}

void FolderMetricsService::timeOut(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request) {
    if (request->result.isCompleted())
        return;
    std::erase(state->queue, request);
    // Taken out of the map so that the next load of this path starts afresh instead of joining a
    // request already answered with a timeout.
    if (state->isInFlight(request))
        state->inFlight.remove(request->path);
    // A scan already under way keeps its slot until it ends; a waiting one frees its place now.
    const bool started = request->started;
    if (!started)
        state->live.erase(request);
    request->result.completeError(std::make_exception_ptr(FileSystemException(FileSystemException::Reason::timedOut, kTimedOut)));
    if (!started)
        pump(state);
}

// The counterpart of a start in pump(): it must run exactly once for each started request, or the
// slot count drifts. A request that timed out while waiting never comes here.
void FolderMetricsService::cleanUp(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request) {
    request->stopTimer();
    state->live.erase(request);
    if (state->isInFlight(request))
        state->inFlight.remove(request->path);
    --state->running;
    pump(state);
}

FolderMetrics FolderMetricsService::scan(const QString& root, const QString& path, std::chrono::microseconds budget,
                                         ScanLimits limits, const Clock& clock) {
    // The stopwatch starts before the path check, so slow link resolution is charged to the budget
    // too.
    const qint64 started = clock();
    const QString checked = LocalFilesService::checkedIn(root, path);
    if (clock() - started > budget.count())
        throw FileSystemException(FileSystemException::Reason::timedOut, kTimedOut);

    const QByteArray rootBytes = QFile::encodeName(root);
    int error = 0;
    const auto realRoot = paths::realPath(rootBytes, &error);
    if (!realRoot) {
        throw FileSystemException(QString::fromLocal8Bit(std::strerror(error)), root, error);
    }
    // The start folder is the checked path re-rooted onto the real root, so that a root reached
    // through a link is still walked, while any link below it is not.
    const QString below = checked == root ? QString() : (root == QLatin1String("/") ? checked : checked.mid(root.size()));
    // If the root /home/u really lies at /data/u, the path /home/u/a leaves "/a" and the walk
    // starts at /data/u/a. The doubled slash from joining is removed by normalising.
    const QByteArray start =
        paths::normalised(*realRoot + '/' + QFile::encodeName(below));
    if (!isSafeFolder(start, *realRoot))
        throw FileSystemException(kUnavailable);

    Walk walk(limits, clock, started, budget.count(), *realRoot);
    return walk.run(start);
}

} // namespace parvolan
