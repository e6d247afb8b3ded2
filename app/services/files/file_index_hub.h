#pragma once

#include "app/services/files/file_index.h"

#include "app/core/async/task.h"
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

// A caller of FileIndexHub::build waited longer than the hub's deadline; the build goes on.
class FileScanTimeoutException : public std::runtime_error {
public:
    explicit FileScanTimeoutException(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// FileIndexHub::build after dispose.
class FileIndexHubStateError : public std::logic_error {
public:
    explicit FileIndexHubStateError(const QString& message)
        : std::logic_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The holder of a workspace's file index. Rebuilds are asked for after every change, often in
// bursts; at most two run at once, and every further request folds into one pending build that
// answers all of its callers. A run that finishes after a newer one never replaces the newer
// index. No caller waits longer than the deadline, though the build itself keeps running.
class FileIndexHub : public QObject {
    Q_OBJECT

public:
    // Answers an index of at most `limit` files (the workspace passes its service's buildIndex).
    using Loader = std::function<Task<FileIndex>(int limit)>;

    static constexpr int kMaxRunning = 2;
    static constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(30);

    explicit FileIndexHub(std::chrono::milliseconds deadline = kDeadline, QObject* parent = nullptr);
    ~FileIndexHub() override;

    // The latest index; none until a build completes, and none again after dispose.
    const std::optional<FileIndex>& index() const { return m_index; }
    // The number of builds asked for so far, and the one the latest index came from.
    int generation() const { return m_generation; }
    int indexGeneration() const { return m_indexGeneration; }
    int running() const { return m_running; }
    bool hasPending() const { return m_pending.has_value(); }
    bool isDisposed() const { return m_disposed; }

    // Builds a new index with `loader` and answers the latest index once that build is done.
    // Throws FileIndexHubStateError after dispose, FileScanTimeoutException past the deadline,
    // and whatever the loader throws.
    Task<FileIndex> build(Loader loader);

    // Drops the index and answers every waiting caller with an empty index.
    void dispose();

signals:
    // A new latest index.
    void changed();

private:
    struct Waiter;
    using Waiters = QList<std::shared_ptr<Waiter>>;
    struct Pending {
        Loader loader;
        int generation = 0;
        Waiters waiters;
    };

    std::shared_ptr<Waiter> addWaiter();
    void startRun(Loader loader, int generation, Waiters waiters);
    Task<void> run(Loader loader, int generation, Waiters waiters);
    void startPending();
    void answer(const std::shared_ptr<Waiter>& waiter, const FileIndex& index);
    void fail(const std::shared_ptr<Waiter>& waiter, std::exception_ptr error);
    void settled(const std::shared_ptr<Waiter>& waiter);

    std::chrono::milliseconds m_deadline;
    std::optional<FileIndex> m_index;
    int m_generation = 0;
    int m_indexGeneration = 0;
    int m_running = 0;
    std::optional<Pending> m_pending;
    Waiters m_waiting;
    bool m_disposed = false;
};

} // namespace parvolan
