#include "app/services/files/file_index_hub.h"
#include "app/core/async/task.h"

#include "app/core/async/detached.h"
#include "app/services/files/local_files_service.h"
#include "toolkit/completer.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace parvolan {

// One caller of build: its answer and its own deadline.
struct FileIndexHub::Waiter {
    toolkit::Completer<FileIndex> completer;
    std::unique_ptr<QTimer> deadline;
};

FileIndexHub::FileIndexHub(std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , m_deadline(deadline) {}

FileIndexHub::~FileIndexHub() { dispose(); }

Task<FileIndex> FileIndexHub::build(Loader loader) {
    if (m_disposed)
        throw FileIndexHubStateError(QStringLiteral("Index hub is disposed"));
    const int generation = ++m_generation;
    const std::shared_ptr<Waiter> waiter = addWaiter();
    if (m_running < kMaxRunning) {
        startRun(std::move(loader), generation, {waiter});
    } else {
        // Only the newest request is worth running; the callers of the replaced ones wait for it.
        if (!m_pending)
            m_pending.emplace();
        m_pending->loader = std::move(loader);
        m_pending->generation = generation;
        m_pending->waiters.append(waiter);
    }
    // Nothing of the hub is touched after this wait: whoever answers the caller has already
    // done the bookkeeping, and the hub may be gone by then.
    co_return co_await waiter->completer;
}

void FileIndexHub::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_index.reset();
    Waiters everyone = std::exchange(m_waiting, {});
    if (m_pending) {
        everyone += m_pending->waiters;
        m_pending.reset();
    }
    const FileIndex none = FileIndex::empty();
    for (const auto& waiter : std::as_const(everyone))
        answer(waiter, none);
    disconnect(this, nullptr, nullptr, nullptr);
}

std::shared_ptr<FileIndexHub::Waiter> FileIndexHub::addWaiter() {
    auto waiter = std::make_shared<Waiter>();
    waiter->deadline = std::make_unique<QTimer>();
    waiter->deadline->setSingleShot(true);
    const std::weak_ptr<Waiter> weak = waiter;
    connect(waiter->deadline.get(), &QTimer::timeout, this, [this, weak] {
        if (const auto late = weak.lock()) {
            fail(late, std::make_exception_ptr(FileScanTimeoutException(
                           QStringLiteral("File scan took too long. Try opening a folder directly."))));
        }
    });
    waiter->deadline->start(m_deadline);
    m_waiting.append(waiter);
    return waiter;
}

void FileIndexHub::startRun(Loader loader, int generation, Waiters waiters) {
    // Counted before the loader starts, so that a build asked for right after sees it running.
    ++m_running;
    startDetached(run(std::move(loader), generation, std::move(waiters)), QStringLiteral("index"));
}

Task<void> FileIndexHub::run(Loader loader, int generation, Waiters waiters) {
    const QPointer<FileIndexHub> self(this);
    std::optional<FileIndex> built;
    std::exception_ptr error;
    try {
        built = co_await loader(LocalFilesService::kIndexLimit);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return; // destroyed: its callers were answered then
    if (error) {
        --m_running;
        startPending();
        for (const auto& waiter : std::as_const(waiters))
            fail(waiter, error);
        co_return;
    }
    if (m_disposed) {
        --m_running;
        for (const auto& waiter : std::as_const(waiters))
            answer(waiter, *built);
        co_return;
    }
    if (generation > m_indexGeneration) {
        m_index = *built;
        m_indexGeneration = generation;
        emit changed();
        if (!self)
            co_return;
    }
    --m_running;
    startPending();
    // The latest index, which a newer run may have made; the own result only when a listener
    // disposed the hub meanwhile (and then the callers have their answer already).
    const FileIndex latest = m_index.value_or(*built);
    for (const auto& waiter : std::as_const(waiters))
        answer(waiter, latest);
}

void FileIndexHub::startPending() {
    if (!m_pending || m_disposed)
        return;
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    startRun(std::move(pending.loader), pending.generation, std::move(pending.waiters));
}

void FileIndexHub::answer(const std::shared_ptr<Waiter>& waiter, const FileIndex& index) {
    if (waiter->completer.isCompleted())
        return;
    settled(waiter);
    waiter->completer.complete(index);
}

void FileIndexHub::fail(const std::shared_ptr<Waiter>& waiter, std::exception_ptr error) {
    if (waiter->completer.isCompleted())
        return;
    settled(waiter);
    waiter->completer.completeError(std::move(error));
}

void FileIndexHub::settled(const std::shared_ptr<Waiter>& waiter) {
    waiter->deadline->stop();
    m_waiting.removeOne(waiter);
}

} // namespace parvolan
