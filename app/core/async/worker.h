#pragma once

#include "app/core/async/task.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace parvolan {

// The one bounded pool for disk work (walks, stat batches, realpath, hashing). It is shared, so
// a slow or hung mount can hold at most its threads, never spawn more per caller.
QThreadPool& ioPool();

namespace detail {

template <typename T> struct WorkerOutcome {
    struct Empty {};
    std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
    std::exception_ptr failure;
};

template <typename F> WorkerOutcome<std::invoke_result_t<F&>> runCaught(F work) {
    using T = std::invoke_result_t<F&>;
    WorkerOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            work();
            outcome.value.emplace();
        } else {
            outcome.value.emplace(work());
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

// Awaits a future through a watcher, whose signal Qt always delivers through the event loop,
// even for a future that is already finished: the caller never resumes inside the call that
// started the work, however fast the work was.
template <typename T> class ResumedFromLoop {
public:
    explicit ResumedFromLoop(QFuture<T> future)
        : m_future(std::move(future)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        auto* watcher = new QFutureWatcher<T>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiter] {
            watcher->deleteLater();
            waiter.resume();
        });
        watcher->setFuture(m_future);
    }

    T await_resume() { return m_future.takeResult(); }

private:
    QFuture<T> m_future;
};

} // namespace detail

// Runs `work` in a worker and resumes on the caller's thread, always from its event loop, with
// its value, or with its failure thrown again as it was thrown. `work` gets plain values only:
// it owns what it captures and shares nothing mutable with the caller. The awaiter is a named local and no temporary lives in
// the awaited expression, which this compiler would destroy twice.
template <typename F> Task<std::invoke_result_t<F&>> inWorker(F work, QThreadPool* pool = nullptr) {
    using T = std::invoke_result_t<F&>;
    QThreadPool* target = pool ? pool : &ioPool();
    detail::ResumedFromLoop<detail::WorkerOutcome<T>> finished(
        QtConcurrent::run(target, &detail::runCaught<F>, std::move(work)));
    detail::WorkerOutcome<T> outcome = co_await finished;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace parvolan
