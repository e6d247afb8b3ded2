#pragma once

#include "app/core/fs/file_system_exception.h"

#include "app/core/async/task.h"
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

// How many items a folder holds and how much its whole tree weighs. `partial` says the walk
// stopped early or skipped something, so both numbers are lower bounds.
struct FolderMetrics {
    qint64 itemCount = 0;  // visible files and folders directly inside the folder
    qint64 totalBytes = 0; // visible regular files of the whole tree below it
    bool partial = false;

    // The answer of a service that has been disposed of.
    static FolderMetrics empty() { return {0, 0, true}; }

    bool operator==(const FolderMetrics&) const = default;
};

// Measures folders of one storage root for tiles and detail sheets. Walking a large tree is
// slow, so each scan runs in a worker under a time limit and an entry budget, at most a few at
// a time; callers asking for the same folder share one scan, and answers are remembered for a
// while. Lives on the interface thread: every call comes from the event loop.
class FolderMetricsService {
public:
    // Monotonic time in microseconds. The scan reads it from its worker, so it must be safe to
    // call from any thread.
    using Clock = std::function<qint64()>;
    // Starts a one-shot timer that calls `fire` on the event loop after `delay`; the answer
    // cancels it (and may be called after it fired).
    using TimerStart = std::function<std::function<void()>(std::chrono::microseconds delay, std::function<void()> fire)>;

    struct Options {
        std::chrono::microseconds deadline = std::chrono::seconds(30);
        // Time left to hand a finished scan back before the deadline answers for it.
        std::chrono::microseconds margin = std::chrono::seconds(5);
        std::chrono::microseconds cacheLifetime = std::chrono::seconds(300);
        int entryBudget = 100'000;
        int pendingLimit = 4'096;
        int maxScans = 2;
        int cacheLimit = 256;
        int queueLimit = 256;
        Clock clock;           // empty: the steady clock
        TimerStart startTimer; // empty: a QTimer on the calling thread
    };

    // What one scan may use.
    struct ScanLimits {
        int entryBudget = 100'000;
        int pendingLimit = 4'096;
    };

    explicit FolderMetricsService(const QString& root);
    FolderMetricsService(const QString& root, Options options);
    ~FolderMetricsService();

    FolderMetricsService(const FolderMetricsService&) = delete;
    FolderMetricsService& operator=(const FolderMetricsService&) = delete;

    const QString& root() const;

    // The metrics of a folder under the root. Throws FileSystemException with the sentence
    // for the user; after dispose() answers FolderMetrics::empty().
    Task<FolderMetrics> load(QString path);
    // Forgets every remembered answer; scans under way still answer their callers but are not
    // remembered. Called after any change to files under the root.
    void invalidate();
    // Ends the service: every waiting caller gets FolderMetrics::empty(), and so does every
    // later load. Scans under way finish in their workers and are dropped.
    void dispose();

    // Scans running now and requests waiting for a worker.
    int runningScans() const;
    int waitingRequests() const;

    // The walk itself, as it runs in the worker: `path` must already have passed the root's
    // path check. Breadth-first, never following links, hidden names left out, stopping
    // (partial) when `budget` is used up or a limit is reached. Throws FileSystemException.
    static FolderMetrics scan(const QString& root, const QString& path, std::chrono::microseconds budget,
                              ScanLimits limits, const Clock& clock);

private:
    struct Request;
    struct State;

    static Task<void> run(std::shared_ptr<State> state, std::shared_ptr<Request> request);
    static void pump(const std::shared_ptr<State>& state);
    static void timeOut(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request);
    static void cleanUp(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
