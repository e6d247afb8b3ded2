#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <QCoroTask>

#include <QEventLoop>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace parvolan::test {

// The private folder every test process runs in (HOME and the XDG folders point inside it).
QString sandboxRoot();

// Runs the event loop until `done` answers true or `timeoutMs` passes (a liveness bound, not a
// measurement); answers whether `done` became true.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets queued deliveries run: processes pending events a few times.
void drainEvents();

// Runs a task to its end on the event loop and answers its value (rethrows its failure).
// QCoro's own waitFor never returns when the task throws, so the failure is carried across here.
template <typename T> T await(QCoro::Task<T>&& task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    bool done = false;
    [](QCoro::Task<T> work, auto& value, std::exception_ptr& failure, bool& done) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(work));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }(std::move(task), value, failure, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace parvolan::test
