#pragma once

#include "app/core/async/task.h"

#include <QCoroFuture>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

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

} // namespace detail

// Runs `work` in a worker and resumes on the caller's thread with its value, or with its failure
// thrown again as it was thrown. `work` gets plain values only: it owns what it captures and
// shares nothing mutable with the caller. The future is a named local and no temporary lives in
// the awaited expression, which this compiler would destroy twice.
template <typename F> Task<std::invoke_result_t<F&>> inWorker(F work, QThreadPool* pool = nullptr) {
    using T = std::invoke_result_t<F&>;
    QThreadPool* target = pool ? pool : &ioPool();
    QFuture<detail::WorkerOutcome<T>> future = QtConcurrent::run(target, &detail::runCaught<F>, std::move(work));
    detail::WorkerOutcome<T> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace parvolan
