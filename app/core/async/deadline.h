#pragma once

#include "app/core/async/detached.h"
#include "app/core/async/task.h"
#include "toolkit/completer.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace parvolan {

// One single-shot alarm: the only source of time of a deadline, so tests replace it and pass
// time by hand. Dropping it cancels what it would have fired.
class DeadlineTimer {
public:
    virtual ~DeadlineTimer() = default;
    // Calls `fire` once, `after` from now, on the thread that started it.
    virtual void start(std::chrono::milliseconds after, std::function<void()> fire) = 0;
};

// Makes the timer of one deadline. Empty: a QTimer on the calling thread's event loop.
using DeadlineTimers = std::function<std::unique_ptr<DeadlineTimer>()>;

// The timer `timers` makes, or the event loop's when it is empty.
std::unique_ptr<DeadlineTimer> deadlineTimer(const DeadlineTimers& timers);

namespace deadline_detail {

// Hands what `task` gives to `race`. When the deadline has already settled the race, the late
// failure is logged: nobody else waits for it any more.
template <typename T> Task<void> relay(Task<T> task, toolkit::Completer<T> race) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            race.complete();
        } else {
            T value = co_await std::move(task);
            race.complete(std::move(value));
        }
    } catch (...) {
        if (!race.completeError(std::current_exception()))
            LoggingService::warning(QStringLiteral("Work failed after its deadline"), QStringLiteral("Deadline"),
                                    std::current_exception());
    }
}

} // namespace deadline_detail

// What `awaited` completes with, or `fallback` when `limit` passes first. The deadline completes
// `awaited` itself, so whoever else holds it (a table of pending answers) sees the same end.
// The awaited value alone names T, so a fallback may be written as `std::nullopt`.
template <typename T>
    requires(!std::is_void_v<T>)
Task<T> withDeadline(toolkit::Completer<T> awaited, std::chrono::milliseconds limit, std::type_identity_t<T> fallback,
                     DeadlineTimers timers = {}) {
    const std::unique_ptr<DeadlineTimer> timer = deadlineTimer(timers);
    timer->start(limit, [awaited, fallback]() mutable { awaited.complete(fallback); });
    T value = co_await awaited;
    co_return value;
}

// The same, failing with `late` when `limit` passes first.
template <typename T>
Task<T> withDeadline(toolkit::Completer<T> awaited, std::chrono::milliseconds limit, std::exception_ptr late,
                     DeadlineTimers timers = {}) {
    const std::unique_ptr<DeadlineTimer> timer = deadlineTimer(timers);
    timer->start(limit, [awaited, late]() mutable { awaited.completeError(late); });
    if constexpr (std::is_void_v<T>) {
        co_await awaited;
    } else {
        T value = co_await awaited;
        co_return value;
    }
}

// What `task` gives, or `fallback` when `limit` passes first. The task runs on after the
// deadline; what it gives then is dropped, and a failure logged.
template <typename T>
    requires(!std::is_void_v<T>)
Task<T> withDeadline(Task<T> task, std::chrono::milliseconds limit, std::type_identity_t<T> fallback,
                     DeadlineTimers timers = {}) {
    toolkit::Completer<T> race;
    startDetached(deadline_detail::relay(std::move(task), race), QStringLiteral("Deadline"));
    T value = co_await withDeadline(race, limit, std::move(fallback), std::move(timers));
    co_return value;
}

} // namespace parvolan
